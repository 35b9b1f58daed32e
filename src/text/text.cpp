#include "text/text.hpp"

#include <locale.h>
#include <stdlib.h>
#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define XL_SPLIT_X86_LEVELS 1
#else
#define XL_SPLIT_X86_LEVELS 0
#endif

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <utility>
#include <vector>

namespace xl {

namespace {

constexpr unsigned char Byte(char c) {
  return static_cast<unsigned char>(c);
}
constexpr bool IsLeadByte(char c) {
  return Byte(c) >= 0x80;
}
constexpr bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
constexpr bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Applies byteMap to every one-byte character and copies two-byte characters
// whole, so a trail byte in the ASCII range is never changed.
template <typename Map>
Text MapSingleBytes(std::string_view text, Map byteMap) {
  Text out(text);
  const size_t n = out.size();
  for (size_t i = 0; i < n;) {
    if (IsLeadByte(out[i])) {
      i += 2;
    } else {
      out[i] = byteMap(out[i]);
      ++i;
    }
  }
  return out;
}

// Finds occurrences of a sought text that start at a character boundary.
//
// Candidates come from a 16-byte filter on the first and last byte of the
// sought text (in either case when ASCII case is ignored), or from memchr and
// memmem; only a candidate is checked for alignment. The check walks back over
// bytes >= 0x80 to the nearest known boundary: a byte below 0x80 always ends a
// character (it is a one-byte character or a trail byte), so the run of high
// bytes after it pairs up and its parity decides. The known boundary moves
// past every candidate, so each byte is walked at most once.
class CharAlignedSearch {
 public:
  static constexpr size_t npos = std::string_view::npos;

  CharAlignedSearch(std::string_view text, std::string_view sought, bool ignoreCase,
                    size_t boundary)
      : data_(text.data()),
        size_(text.size()),
        sought_(sought),
        boundary_(boundary),
        start_(boundary) {
    if (!ignoreCase) return;
    // Only one-byte characters have case: the trail byte of a two-byte
    // character is compared exactly, even when it looks like a letter.
    folds_.assign(sought.size(), false);
    for (size_t j = 0; j < sought.size(); j += IsLeadByte(sought[j]) ? 2 : 1) {
      if (LowerByte(sought[j]) != UpperByte(sought[j])) folds_[j] = fold_ = true;
    }
  }

  // The caller knows pos starts a character (it just skipped a match there).
  void SetBoundary(size_t pos) { boundary_ = pos; }

  // The first aligned occurrence at or after from (from >= the boundary).
  size_t Next(size_t from) {
    for (;;) {
      const size_t hit = Candidate(from);
      if (hit == npos) return npos;
      if (StartsCharacter(hit)) {
        boundary_ = hit;
        return hit;
      }
      // hit is a trail byte, so the character after it starts at hit + 1.
      boundary_ = hit + 1;
      from = hit + 1;
    }
  }

 private:
  static char LowerByte(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }
  static char UpperByte(char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; }

  bool StartsCharacter(size_t pos) const {
    size_t q = pos;
    while (q > boundary_ && IsLeadByte(data_[q - 1])) --q;
    return ((pos - q) & 1) == 0;
  }

  bool Matches(size_t pos) const {
    if (!fold_) return std::memcmp(data_ + pos, sought_.data(), sought_.size()) == 0;
    for (size_t j = 0; j < sought_.size(); ++j) {
      const char c = data_[pos + j];
      if (c != sought_[j] && !(folds_[j] && LowerByte(c) == LowerByte(sought_[j]))) return false;
    }
    return true;
  }

  // The first occurrence at or after from, aligned or not.
  size_t Candidate(size_t from) {
    const size_t m = sought_.size();
    if (from > size_ || size_ - from < m) return npos;
#if defined(__SSE2__)
    if (!exactGaveUp_) {
      const size_t hit = FilteredScan(from);
      if (hit != kGaveUp) return hit;
      from = resume_;
    }
#else
    if (fold_) return ScanBothCases(from);
#endif
    const void* p = m == 1 ? std::memchr(data_ + from, sought_[0], size_ - from)
                           : memmem(data_ + from, size_ - from, sought_.data(), m);
    return p == nullptr ? npos : static_cast<size_t>(static_cast<const char*>(p) - data_);
  }

#if defined(__SSE2__)
  static constexpr size_t kGaveUp = npos - 1;

  // Sixteen candidate starts at a time: keep those where both the first and
  // the last byte match, then compare the whole text. Should the comparisons
  // fail too often (a text like "aaaa..." for "a...ab"), an exact search hands
  // the rest to memmem, which stays linear; a folded search keeps going, as
  // each comparison stops at its first differing byte.
  size_t FilteredScan(size_t from) {
    const size_t m = sought_.size();
    const size_t lastStart = size_ - m;
    const char first = sought_[0], last = sought_[m - 1];
    const __m128i first0 = _mm_set1_epi8(LowerByte(first));
    const __m128i first1 = _mm_set1_epi8(fold_ ? UpperByte(first) : LowerByte(first));
    const bool foldLast = fold_ && folds_[m - 1];
    const __m128i last0 = _mm_set1_epi8(foldLast ? LowerByte(last) : last);
    const __m128i last1 = _mm_set1_epi8(foldLast ? UpperByte(last) : last);
    const __m128i exactFirst = _mm_set1_epi8(first);
    size_t i = from;
    for (; i <= lastStart && lastStart - i >= 15; i += 16) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data_ + i));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data_ + i + m - 1));
      const __m128i firstHit =
          fold_ ? _mm_or_si128(_mm_cmpeq_epi8(a, first0), _mm_cmpeq_epi8(a, first1))
                : _mm_cmpeq_epi8(a, exactFirst);
      const __m128i lastHit = _mm_or_si128(_mm_cmpeq_epi8(b, last0), _mm_cmpeq_epi8(b, last1));
      for (auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(firstHit, lastHit)));
           mask != 0; mask &= mask - 1) {
        const size_t pos = i + static_cast<size_t>(__builtin_ctz(mask));
        if (Matches(pos)) return pos;
        if (!fold_ && ++misses_ > 64 && misses_ * 16 > pos - start_) {
          exactGaveUp_ = true;
          resume_ = pos + 1;
          return kGaveUp;
        }
      }
    }
    for (; i <= lastStart; ++i) {  // fewer than 16 starts left
      if (Matches(i)) return i;
    }
    return npos;
  }

  bool exactGaveUp_ = false;
  size_t misses_ = 0;  // failed comparisons since start_
  size_t resume_ = 0;
#else
  size_t ScanBothCases(size_t from) const {
    const size_t m = sought_.size();
    const char first[2] = {LowerByte(sought_[0]), UpperByte(sought_[0])};
    while (from <= size_ && size_ - from >= m) {
      size_t hit = npos;
      for (char c : first) {
        const void* p = std::memchr(data_ + from, c, size_ - from - m + 1);
        if (p != nullptr)
          hit = std::min(hit, static_cast<size_t>(static_cast<const char*>(p) - data_));
      }
      if (hit == npos) return npos;
      if (Matches(hit)) return hit;
      from = hit + 1;
    }
    return npos;
  }
#endif

  const char* data_;
  size_t size_;
  std::string_view sought_;
  size_t boundary_;
  size_t start_;  // where the search began
  bool fold_ = false;
  std::vector<bool> folds_;  // per byte of the sought text: an ASCII letter of its own
};

}  // namespace

int TextLength(std::string_view text) {
  return static_cast<int>(text.size());
}

Text Join(std::initializer_list<std::string_view> texts) {
  size_t size = 0;
  for (std::string_view t : texts) size += t.size();
  Text out;
  out.reserve(size);
  for (std::string_view t : texts) out.append(t);
  return out;
}

int Compare(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  if (n > 0) {
    const int r = std::memcmp(a.data(), b.data(), n);  // memcmp compares unsigned bytes
    if (r != 0) return r < 0 ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

int Find(std::string_view text, std::string_view sought, int start, bool ignoreCase) {
  const size_t s = start > 1 ? static_cast<size_t>(start) - 1 : 0;
  if (s >= text.size()) return kNotFound;
  if (sought.empty()) return 1;
  CharAlignedSearch search(text, sought, ignoreCase, s);
  const size_t pos = search.Next(s);
  return pos == std::string_view::npos ? kNotFound : static_cast<int>(pos) + 1;
}

Text Left(std::string_view text, int n) {
  if (n <= 0) return Text();
  return Text(text.substr(0, static_cast<size_t>(n)));
}

Text Right(std::string_view text, int n) {
  if (n <= 0) return Text();
  const size_t k = std::min(text.size(), static_cast<size_t>(n));
  return Text(text.substr(text.size() - k));
}

Text Mid(std::string_view text, int start, int n) {
  if (start < 1 || static_cast<size_t>(start) > text.size() || n <= 0) return Text();
  return Text(text.substr(static_cast<size_t>(start) - 1, static_cast<size_t>(n)));
}

Text ReplaceAt(std::string_view text, int start, int n) {
  const size_t c =
      std::clamp<int64_t>(static_cast<int64_t>(start) - 1, 0, static_cast<int64_t>(text.size()));
  const size_t removed = n > 0 ? std::min(static_cast<size_t>(n), text.size() - c) : 0;
  Text out;
  out.reserve(text.size() - removed);
  out.append(text.substr(0, c));
  out.append(text.substr(c + removed));
  return out;
}

Text ReplaceAt(std::string_view text, int start, int n, std::string_view newText) {
  const size_t c =
      std::clamp<int64_t>(static_cast<int64_t>(start) - 1, 0, static_cast<int64_t>(text.size()));
  const size_t removed = n > 0 ? std::min(static_cast<size_t>(n), text.size() - c) : 0;
  Text out;
  out.reserve(text.size() - removed + newText.size());
  out.append(text.substr(0, c));
  out.append(newText);
  out.append(text.substr(c + removed));
  return out;
}

Text ReplaceAll(std::string_view text, std::string_view oldText, std::string_view newText,
                int start, int count, bool caseSensitive) {
  const size_t s = start > 1 ? static_cast<size_t>(start) - 1 : 0;
  if (text.empty() || oldText.empty() || s >= text.size() || count == 0) return Text(text);

  // Collect the hits first so the result is allocated once, at its size.
  CharAlignedSearch search(text, oldText, !caseSensitive, s);
  std::vector<size_t> hits;
  for (size_t from = s, hit; (hit = search.Next(from)) != std::string_view::npos;) {
    hits.push_back(hit);
    from = hit + oldText.size();
    search.SetBoundary(from);
    if (hits.size() == static_cast<size_t>(count)) break;
  }
  if (hits.empty()) return Text(text);
  Text out;
  out.reserve(text.size() - hits.size() * oldText.size() + hits.size() * newText.size());
  size_t copied = 0;
  for (size_t hit : hits) {
    out.append(text.data() + copied, hit - copied);
    out.append(newText);
    copied = hit + oldText.size();
  }
  out.append(text.substr(copied));
  return out;
}

void TextList::FreeStarts::operator()(std::size_t* p) const {
  std::free(p);
}

// Fills a TextList in place. The scans write the starts of members straight
// into the list's buffer, a chunk's worth at a time without a check each, so
// they ask Reserve for room first.
struct SplitBuilder {
  explicit SplitBuilder(TextList& list) : list(list) {}

  // Room for `entries` starts in all (count + 1 are in use).
  [[gnu::noinline]] void Reserve(std::size_t entries) {
    if (entries <= capacity) return;
    const std::size_t grown = std::max(entries, capacity * 2);
    void* p = std::realloc(list.starts_.get(), grown * sizeof(std::size_t));
    if (p == nullptr) throw std::bad_alloc();
    (void)list.starts_.release();
    list.starts_.reset(static_cast<std::size_t*>(p));
    list.startsCapacity_ = capacity = grown;
    starts = list.starts_.get();
  }

  // Gives back room guessed too large (a long text with few delimiters).
  void Trim() {
    const std::size_t needed = count + 1;
    if (capacity - needed < std::max(needed, std::size_t{4096})) return;
    if (void* p = std::realloc(list.starts_.get(), needed * sizeof(std::size_t))) {
      (void)list.starts_.release();
      list.starts_.reset(static_cast<std::size_t*>(p));
      list.startsCapacity_ = capacity = needed;
      starts = list.starts_.get();
    }
  }

  // A member ends before the delimiter that ends at `next`.
  void Add(std::size_t next) {
    if (count + 2 > capacity) Reserve(count + 2);
    starts[++count] = next;
  }

  TextList& list;
  std::size_t* starts = nullptr;
  std::size_t count = 0, capacity = 0;

  static TextList Split(std::string_view text, std::string_view delimiter, int mostPieces,
                        detail::SplitLevel level);

  static void Copy(TextList& to, const TextList& from) {
    to.count_ = from.count_;
    to.gap_ = from.gap_;
    if (from.count_ == 0) return;
    SplitBuilder out(to);
    out.Reserve(from.count_ + 1);
    std::memcpy(out.starts, from.starts_.get(), (from.count_ + 1) * sizeof(std::size_t));
  }
};

TextList::TextList(std::initializer_list<std::string_view> members) {
  for (std::string_view member : members) push_back(member);
}

TextList::TextList(const TextList& other)
    : bytes_(std::make_unique_for_overwrite<char[]>(other.used_)),
      used_(other.used_),
      capacity_(other.used_) {
  if (used_ > 0) std::memcpy(bytes_.get(), other.bytes_.get(), used_);
  SplitBuilder::Copy(*this, other);
}

TextList& TextList::operator=(const TextList& other) {
  if (this != &other) *this = TextList(other);
  return *this;
}

TextList::TextList(TextList&& other) noexcept
    : bytes_(std::move(other.bytes_)),
      used_(std::exchange(other.used_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      starts_(std::move(other.starts_)),
      count_(std::exchange(other.count_, 0)),
      startsCapacity_(std::exchange(other.startsCapacity_, 0)),
      gap_(std::exchange(other.gap_, 0)) {}

TextList& TextList::operator=(TextList&& other) noexcept {
  if (this != &other) {
    bytes_ = std::move(other.bytes_);
    used_ = std::exchange(other.used_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    starts_ = std::move(other.starts_);
    count_ = std::exchange(other.count_, 0);
    startsCapacity_ = std::exchange(other.startsCapacity_, 0);
    gap_ = std::exchange(other.gap_, 0);
  }
  return *this;
}

void TextList::push_back(std::string_view member) {
  if (count_ == 0) used_ = gap_ = 0;
  const std::size_t begin = count_ == 0 ? 0 : starts_[count_];
  const std::size_t keep = std::min(used_, begin), end = begin + member.size();
  if (capacity_ < end) {
    const std::size_t capacity = std::max({capacity_ * 2, end, std::size_t{64}});
    auto bytes = std::make_unique_for_overwrite<char[]>(capacity);
    if (keep > 0) std::memcpy(bytes.get(), bytes_.get(), keep);
    bytes_ = std::move(bytes);
    capacity_ = capacity;
  }
  if (begin > keep) std::memset(bytes_.get() + keep, 0, begin - keep);
  if (!member.empty()) std::memcpy(bytes_.get() + begin, member.data(), member.size());
  used_ = end;
  SplitBuilder out(*this);
  out.capacity = startsCapacity_;
  out.starts = starts_.get();
  out.count = count_;
  if (count_ == 0) {
    out.Reserve(2);
    out.starts[0] = 0;
  }
  out.Add(end + gap_);
  count_ = out.count;
}

bool operator==(const TextList& a, const TextList& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

namespace {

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

}  // namespace

TextList SplitBuilder::Split(std::string_view text, std::string_view delimiter, int mostPieces,
                             detail::SplitLevel level) {
  using detail::SplitLevel;
  TextList list;
  if (text.empty() || mostPieces == 0) return list;
  if (delimiter.empty()) {
    list.push_back(text);
    return list;
  }
  const size_t m = delimiter.size();
  const size_t most =
      mostPieces > 0 ? static_cast<size_t>(mostPieces) : std::numeric_limits<size_t>::max();
  // The members lie in the text as they are: the list holds a copy of the
  // text (up to the end of its last member) and where each member begins.
  list.gap_ = m;
  SplitBuilder out(list);
  if (mostPieces < 0 && ScansWholeCharacters(delimiter)) {
    out.Reserve(text.size() / 64 + 8);
    out.starts[0] = 0;
    list.bytes_ = std::make_unique_for_overwrite<char[]>(text.size());
    char* const copy = list.bytes_.get();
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
    list.used_ = list.capacity_ = text.size();
  } else {
    out.Reserve(16);
    out.starts[0] = 0;
    CharAlignedSearch search(text, delimiter, false, 0);
    for (size_t from = 0, hit;
         out.count < most && (hit = search.Next(from)) != std::string_view::npos;) {
      out.Add(hit + m);
      from = hit + m;
      search.SetBoundary(from);
    }
  }
  if (out.count < most && out.starts[out.count] < text.size()) out.Add(text.size() + m);
  out.Trim();
  list.count_ = out.count;
  if (!list.bytes_) {
    const size_t end = out.starts[out.count] - m;
    list.bytes_ = std::make_unique_for_overwrite<char[]>(end);
    std::memcpy(list.bytes_.get(), text.data(), end);
    list.used_ = list.capacity_ = end;
  }
  return list;
}

namespace detail {

SplitLevel BestSplitLevel() {
  static const SplitLevel level = DetectSplitLevel();
  return level;
}

TextList SplitWithLevel(std::string_view text, std::string_view delimiter, int mostPieces,
                        SplitLevel level) {
  return SplitBuilder::Split(text, delimiter, mostPieces, level);
}

}  // namespace detail

TextList Split(std::string_view text, std::string_view delimiter, int mostPieces) {
  return detail::SplitWithLevel(text, delimiter, mostPieces, detail::BestSplitLevel());
}

Text RemoveSpaces(std::string_view text) {
  Text out;
  out.reserve(text.size());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    if (!IsLeadByte(text[i])) {
      if (text[i] != ' ') out.push_back(text[i]);
      ++i;
    } else if (i + 1 < n) {
      if (!(Byte(text[i]) == 0xA1 && Byte(text[i + 1]) == 0xA1)) out.append(text.substr(i, 2));
      i += 2;
    } else {
      out.push_back(text[i]);  // a lone lead byte at the end stays
      ++i;
    }
  }
  return out;
}

Text Upper(std::string_view text) {
  return MapSingleBytes(text, [](char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; });
}

Text Lower(std::string_view text) {
  return MapSingleBytes(text, [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; });
}

Text ToFullWidth(std::string_view text) {
  Text out;
  out.reserve(text.size() * 2);
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const unsigned char c = Byte(text[i]);
    if (c >= 0x80) {
      const size_t k = i + 1 < n ? 2 : 1;
      out.append(text.substr(i, k));
      i += k;
      continue;
    }
    if (c == ' ') {
      out.append("\xA1\xA1");
    } else if (c >= 0x21 && c <= 0x7D) {
      out.push_back('\xA3');
      out.push_back(static_cast<char>(c + 0x80));
    } else if (c == '~') {
      out.append("\xA1\xAB");
    } else {
      out.push_back(static_cast<char>(c));
    }
    ++i;
  }
  return out;
}

Text ToHalfWidth(std::string_view text) {
  Text out;
  out.reserve(text.size());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const unsigned char c = Byte(text[i]);
    if (c < 0x80 || i + 1 >= n) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    const unsigned char t = Byte(text[i + 1]);
    if (c == 0xA1 && t == 0xA1) {
      out.push_back(' ');
    } else if (c == 0xA1 && t == 0xAB) {
      out.push_back('~');
    } else if (c == 0xA1 && (t == 0xEE || t == 0xEF)) {
      out.push_back('*');
    } else if (c == 0xA3 && t >= 0xA1 && t <= 0xFE) {
      out.push_back(static_cast<char>(t - 0x80));
    } else {
      out.push_back(static_cast<char>(c));
      out.push_back(static_cast<char>(t));
    }
    i += 2;
  }
  return out;
}

Text BlankText(int n) {
  return n < 1 ? Text() : Text(static_cast<size_t>(n), ' ');
}

Text Char(int code) {
  const char c = static_cast<char>(code & 0xFF);
  return c == 0 ? Text() : Text(1, c);
}

std::int64_t ToInteger(std::string_view text) {
  const Text half = ToHalfWidth(text);
  size_t i = 0;
  while (i < half.size() && IsBlank(half[i])) ++i;
  bool negative = false;
  if (i < half.size() && (half[i] == '+' || half[i] == '-')) negative = half[i++] == '-';
  // Accumulate as a negative number so that the minimum value is reachable.
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t value = 0;
  bool saturated = false;
  for (; i < half.size() && IsDigit(half[i]); ++i) {
    const int digit = half[i] - '0';
    if (value < (kMin + digit) / 10) {
      saturated = true;
    } else if (!saturated) {
      value = value * 10 - digit;
    }
  }
  if (negative) return saturated ? kMin : value;
  if (saturated || value == kMin) return std::numeric_limits<std::int64_t>::max();
  return -value;
}

double ToNumber(std::string_view text) {
  const Text half = ToHalfWidth(text);
  size_t i = 0;
  while (i < half.size() && IsBlank(half[i])) ++i;
  // Copy the part that fits "sign digits [. digits] [e sign digits]" and let
  // the C library convert it in the "C" locale.
  std::string number;
  if (i < half.size() && (half[i] == '+' || half[i] == '-')) number.push_back(half[i++]);
  size_t digits = 0;
  for (; i < half.size() && IsDigit(half[i]); ++i, ++digits) number.push_back(half[i]);
  if (i < half.size() && half[i] == '.') {
    number.push_back(half[i++]);
    for (; i < half.size() && IsDigit(half[i]); ++i, ++digits) number.push_back(half[i]);
  }
  if (digits == 0) return 0.0;
  if (i < half.size() && (half[i] == 'e' || half[i] == 'E')) {
    size_t j = i + 1;
    if (j < half.size() && (half[j] == '+' || half[j] == '-')) ++j;
    if (j < half.size() && IsDigit(half[j])) {
      number.append(half, i, j - i);
      for (; j < half.size() && IsDigit(half[j]); ++j) number.push_back(half[j]);
    }
  }
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t{});
  return strtod_l(number.c_str(), nullptr, cLocale);
}

Text IntegerToText(std::int64_t value) {
  return std::to_string(value);
}

Text BytesToText(std::string_view bytes) {
  const void* zero = std::memchr(bytes.data(), 0, bytes.size());
  if (zero == nullptr) return Text(bytes);
  return Text(bytes.data(), static_cast<const char*>(zero));
}

Bytes TextToBytes(std::string_view text) {
  return Bytes(text);
}

Bytes BlankBytes(int n) {
  return n <= 0 ? Bytes() : Bytes(static_cast<size_t>(n), '\0');
}

Bytes BytesLeft(std::string_view bytes, int n) {
  if (n < 0) return Bytes();
  return Bytes(bytes.substr(0, static_cast<size_t>(n)));
}

int BytesLength(std::string_view bytes) {
  return static_cast<int>(bytes.size());
}

}  // namespace xl
