// Split's vector scans, one per instruction level: portable 64-bit words,
// SSE2, AVX2 and AVX-512 (x86-64 only, each compiled for its instructions).
// ScanWithLevel runs the level asked for; DetectSplitLevel picks the widest
// the CPU has.
#include "text/text_scan.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define XL_SPLIT_X86_LEVELS 1
#else
#define XL_SPLIT_X86_LEVELS 0
#endif

#include <bit>
#include <cstdint>
#include <cstring>

namespace xl {
namespace {

// Bit j of each mask stands for byte j of a 64-byte chunk.
struct ChunkMasks {
  std::uint64_t candidates;  // the delimiter's first and last byte are there
  std::uint64_t high;        // a byte >= 0x80
};

// The trail bytes of a chunk. A run of high bytes after a low byte (or after
// a trail byte) pairs up from its start: lead, trail, lead...; so does the
// byte after the run, a trail when the run is odd. `carry`: whether the
// chunk's first byte is a trail; on return, whether the next chunk's is.
inline std::uint64_t TrailBytes(std::uint64_t high, std::uint64_t& carry) {
  constexpr std::uint64_t kOddBits = 0xAAAA'AAAA'AAAA'AAAAull;
  const std::uint64_t h = high & ~carry;  // a trail byte is no lead
  const std::uint64_t runStarts = h & ~(h << 1);
  // Adding its start bit carries through a run that starts at an odd bit and
  // clears it; the runs that start at an even bit are left.
  const std::uint64_t evenRuns = (h + (runStarts & kOddBits)) & h;
  const std::uint64_t leads = (evenRuns & ~kOddBits) | (h & ~evenRuns & kOddBits);
  const std::uint64_t trails = leads << 1 | carry;
  carry = leads >> 63;
  return trails;
}

// Keeps the compiler from knowing the value, so it cannot turn writes meant
// to be unconditional back into branches on it.
inline void HideFromOptimizer(std::uint64_t& value) {
#if defined(__GNUC__)
  asm("" : "+r"(value));
#else
  (void)value;
#endif
}

// Each Ops reads the 64 + M - 1 bytes from p, copies the first 64 to `copy`
// and gives their masks.
struct PortableOps {
  static constexpr bool kCountsBits = false;  // no popcount instruction assumed

  // Eight bytes at a time in a 64-bit word, byte j in bits 8j..8j+7.
  static constexpr std::uint64_t kOnes = 0x0101'0101'0101'0101ull, kTops = kOnes << 7;
  static std::uint64_t Load(const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
    return w;
  }
  // The top bit of each byte, byte j's at bit j: the products of distinct
  // bits never carry into one another.
  static std::uint64_t TopBits(std::uint64_t w) {
    return ((w & kTops) * 0x0002'0408'1020'4081ull) >> 56;
  }
  // The top bit set in each byte that is zero, exactly.
  static std::uint64_t ZeroBytes(std::uint64_t w) { return ~(((w & ~kTops) + ~kTops) | w) & kTops; }

  template <size_t M>
  static ChunkMasks Masks(const char* p, char* copy, char first, char last) {
    const std::uint64_t f = kOnes * Byte(first), l = kOnes * Byte(last);
    std::memcpy(copy, p, 64);
    ChunkMasks masks{0, 0};
    for (int k = 0; k < 8; ++k) {
      const std::uint64_t a = Load(p + 8 * k);
      const std::uint64_t b = M == 1 ? a : Load(p + 8 * k + M - 1);
      masks.candidates |= TopBits(ZeroBytes(a ^ f) & ZeroBytes(b ^ l)) << 8 * k;
      masks.high |= TopBits(a) << 8 * k;
    }
    return masks;
  }
};

#if defined(__SSE2__)
struct Sse2Ops {
  static constexpr bool kCountsBits = false;
  template <size_t M>
  static ChunkMasks Masks(const char* p, char* copy, char first, char last) {
    const __m128i f = _mm_set1_epi8(first), l = _mm_set1_epi8(last);
    ChunkMasks masks{0, 0};
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(copy + 16 * k), a);
      const __m128i b =
          M == 1 ? a : _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k + M - 1));
      const __m128i hits = _mm_and_si128(_mm_cmpeq_epi8(a, f), _mm_cmpeq_epi8(b, l));
      masks.candidates |= std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(hits))} << 16 * k;
      masks.high |= std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(a))} << 16 * k;
    }
    return masks;
  }
};
#endif

#if XL_SPLIT_X86_LEVELS
struct Avx2Ops {
  static constexpr bool kCountsBits = true;  // popcnt, and tzcnt (BMI)
  template <size_t M>
  __attribute__((target("avx2"))) static ChunkMasks Masks(const char* p, char* copy, char first,
                                                          char last) {
    const __m256i f = _mm256_set1_epi8(first), l = _mm256_set1_epi8(last);
    ChunkMasks masks{0, 0};
#pragma GCC unroll 2
    for (int k = 0; k < 2; ++k) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * k));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(copy + 32 * k), a);
      const __m256i b =
          M == 1 ? a : _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * k + M - 1));
      const __m256i hits = _mm256_and_si256(_mm256_cmpeq_epi8(a, f), _mm256_cmpeq_epi8(b, l));
      masks.candidates |= std::uint64_t{static_cast<unsigned>(_mm256_movemask_epi8(hits))}
                          << 32 * k;
      masks.high |= std::uint64_t{static_cast<unsigned>(_mm256_movemask_epi8(a))} << 32 * k;
    }
    return masks;
  }
};

struct Avx512Ops {
  static constexpr bool kCountsBits = true;  // popcnt, and tzcnt (BMI)
  template <size_t M>
  __attribute__((target("avx512f,avx512bw"))) static ChunkMasks Masks(const char* p, char* copy,
                                                                      char first, char last) {
    const __m512i a = _mm512_loadu_si512(p);
    _mm512_storeu_si512(copy, a);
    const __m512i b = M == 1 ? a : _mm512_loadu_si512(p + M - 1);
    return {_mm512_cmpeq_epi8_mask(a, _mm512_set1_epi8(first)) &
                _mm512_cmpeq_epi8_mask(b, _mm512_set1_epi8(last)),
            _mm512_movepi8_mask(a)};
  }
};
#endif

// Split's scan for the delimiters of ScansWholeCharacters (M bytes long),
// copying the text to `copy` as it reads it. Lines are many and short, so a
// branch per line would cost more than the bytes: the matches of a chunk
// are written out a few at a time without a branch each, and only a chunk
// with more of them loops.
template <typename Ops, size_t M>
void ScanWholeCharacters(std::string_view text, char first, char last, char* copy,
                         SplitBuilder& out) {
  constexpr size_t kChunk = 64, kUnconditional = 2;
  const char* const data = text.data();
  const size_t size = text.size();
  std::uint64_t carry = 0;
  size_t count = out.count, capacity = out.capacity;
  size_t* starts = out.starts;
  const auto take = [&](size_t next, std::uint64_t matches) {
    if (capacity - count < kChunk + 2) {
      out.count = count;
      out.Reserve(count + kChunk + 2);
      starts = out.starts;
      capacity = out.capacity;
    }
    size_t* const to = starts + count + 1;
    if constexpr (Ops::kCountsBits) count += static_cast<size_t>(std::popcount(matches));
    // Without BMI, a top bit spares the test for zero around bsf.
    constexpr std::uint64_t kNeverZero = Ops::kCountsBits ? 0 : std::uint64_t{1} << 63;
    for (size_t k = 0; k < kUnconditional; ++k) {  // only those made while matches were left count
      to[k] = next + static_cast<size_t>(std::countr_zero(matches | kNeverZero));
      if constexpr (!Ops::kCountsBits) count += matches != 0;
      matches &= matches - 1;
      HideFromOptimizer(matches);
    }
    for (size_t k = kUnconditional; matches != 0; ++k, matches &= matches - 1) {
      to[k] = next + static_cast<size_t>(std::countr_zero(matches));
      if constexpr (!Ops::kCountsBits) ++count;
    }
  };
  size_t i = 0;
  for (; size - i >= kChunk + M - 1; i += kChunk) {
    const ChunkMasks masks = Ops::template Masks<M>(data + i, copy + i, first, last);
    take(i + M, masks.candidates & ~TrailBytes(masks.high, carry));
  }
  if (i < size) {  // the rest, read from a copy padded with zero bytes
    char rest[2 * kChunk] = {}, restCopy[kChunk];
    std::memcpy(rest, data + i, size - i);
    const ChunkMasks masks = Ops::template Masks<M>(rest, restCopy, first, last);
    const size_t starts = size - i >= M ? size - i - M + 1 : 0;  // fewer than 64
    const std::uint64_t inText = (std::uint64_t{1} << starts) - 1;
    take(i + M, masks.candidates & inText & ~TrailBytes(masks.high, carry));
    std::memcpy(copy + i, restCopy, size - i);
  }
  out.count = count;
}

template <typename Ops>
void ScanWholeCharacters(std::string_view text, std::string_view delimiter, char* copy,
                         SplitBuilder& out) {
  if (delimiter.size() == 1) {
    ScanWholeCharacters<Ops, 1>(text, delimiter[0], delimiter[0], copy, out);
  } else {
    ScanWholeCharacters<Ops, 2>(text, delimiter[0], delimiter[1], copy, out);
  }
}

// Each level is compiled for its instructions with everything inlined into
// it; which one runs is decided once, at run time.
[[gnu::noinline]] void ScanPortable(std::string_view text, std::string_view delimiter, char* copy,
                                    SplitBuilder& out) {
  ScanWholeCharacters<PortableOps>(text, delimiter, copy, out);
}

#if defined(__SSE2__)
[[gnu::noinline, gnu::flatten]] void ScanSse2(std::string_view text, std::string_view delimiter,
                                              char* copy, SplitBuilder& out) {
  ScanWholeCharacters<Sse2Ops>(text, delimiter, copy, out);
}
#endif

#if XL_SPLIT_X86_LEVELS
__attribute__((target("avx2,bmi,popcnt"), flatten)) void ScanAvx2(std::string_view text,
                                                                  std::string_view delimiter,
                                                                  char* copy, SplitBuilder& out) {
  ScanWholeCharacters<Avx2Ops>(text, delimiter, copy, out);
}

__attribute__((target("avx512f,avx512bw,bmi,popcnt"), flatten)) void ScanAvx512(
    std::string_view text, std::string_view delimiter, char* copy, SplitBuilder& out) {
  ScanWholeCharacters<Avx512Ops>(text, delimiter, copy, out);
}
#endif

}  // namespace

// The vector scans take delimiters of one byte below 0x80, or of two bytes
// that are one two-byte character or two different one-byte characters. For
// these, a match ends where the text read on its own has a character start,
// and two matches never overlap, so a candidate is a match exactly when it
// is not a trail byte: 64 candidates are judged at once, with no walk back.
bool ScansWholeCharacters(std::string_view delimiter) {
  if (delimiter.size() == 1) return !IsLeadByte(delimiter[0]);
  if (delimiter.size() != 2) return false;
  return IsLeadByte(delimiter[0]) || (!IsLeadByte(delimiter[1]) && delimiter[0] != delimiter[1]);
}

void ScanWithLevel(detail::SplitLevel level, std::string_view text, std::string_view delimiter,
                   char* copy, SplitBuilder& out) {
  using detail::SplitLevel;
  switch (level) {
#if XL_SPLIT_X86_LEVELS
    case SplitLevel::Avx512:
      ScanAvx512(text, delimiter, copy, out);
      break;
    case SplitLevel::Avx2:
      ScanAvx2(text, delimiter, copy, out);
      break;
#endif
#if defined(__SSE2__)
    case SplitLevel::Sse2:
      ScanSse2(text, delimiter, copy, out);
      break;
#endif
    default:
      ScanPortable(text, delimiter, copy, out);
  }
}

detail::SplitLevel DetectSplitLevel() {
#if XL_SPLIT_X86_LEVELS
  __builtin_cpu_init();
  const bool bitOps = __builtin_cpu_supports("bmi") && __builtin_cpu_supports("popcnt");
  if (bitOps && __builtin_cpu_supports("avx512bw")) return detail::SplitLevel::Avx512;
  if (bitOps && __builtin_cpu_supports("avx2")) return detail::SplitLevel::Avx2;
#endif
#if defined(__SSE2__)
  return detail::SplitLevel::Sse2;
#else
  return detail::SplitLevel::Portable;
#endif
}

}  // namespace xl
