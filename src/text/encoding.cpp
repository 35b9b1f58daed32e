// GBK <-> UTF-8 through iconv with the code set names "GBK" and "UTF-8".
//
// Notes on glibc's "GBK" (the converter this program is built against):
//  - the single byte 0x80 is the euro sign (U+20AC), and U+20AC converts back
//    to 0x80; our texts read 0x80 as a lead byte, so Utf8ToGbkText gives the
//    euro sign as "&#8364;" instead; 0xFF alone is invalid, a lone lead byte
//    at the end is an incomplete sequence;
//  - the user-defined areas (AAA1-AFFE, F8A1-FEFE, A140-A7A0) and a few
//    vendor additions (A2E3, A6D9.., FE50..) are rejected, so such text counts
//    as invalid GBK;
//  - every accepted GBK sequence but 0x80 converts to UTF-8 and back to itself.
#include "text/encoding.hpp"

#include <iconv.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <type_traits>

namespace xl {
namespace {

constexpr int kMostAttempts = 12;
const iconv_t kClosed = reinterpret_cast<iconv_t>(-1);
static_assert(std::is_same_v<iconv_t, void*>, "TextConverter keeps its descriptors as void*");

bool IsAscii(std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

// Opens a descriptor the first time it is needed; a failed open is tried
// again by the next conversion.
bool EnsureOpen(iconv_t* cd, const char* to, const char* from) {
  if (*cd == kClosed) *cd = iconv_open(to, from);
  return *cd != kClosed;
}

// Decodes one well-formed UTF-8 character at the start of bytes (no overlong
// forms, no surrogates, nothing above U+10FFFF, nothing cut off). Returns its
// length, or 0 when the bytes there are not valid UTF-8.
std::size_t DecodeUtf8(const unsigned char* p, std::size_t left, char32_t* codePoint) {
  if (left == 0) return 0;
  const unsigned char b0 = p[0];
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  char32_t value = 0;
  if (b0 < 0x80) {
    *codePoint = b0;
    return 1;
  } else if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
    value = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    value = b0 & 0x0F;
    if (b0 == 0xE0) low = 0xA0;
    if (b0 == 0xED) high = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    value = b0 & 0x07;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (left < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char b = p[i];
    if (b < low || b > high) return 0;
    low = 0x80;
    high = 0xBF;
    value = (value << 6) | (b & 0x3F);
  }
  *codePoint = value;
  return length;
}

std::string CharacterReference(char32_t codePoint) {
  return "&#" + std::to_string(static_cast<std::uint32_t>(codePoint)) + ";";
}

// The conversion loop shared by both directions. The output starts at the
// input's length and grows by half the input plus 128 bytes each time it runs
// out, at most kMostAttempts times in all. Any conversion error empties the
// result, except that with referenceUnmappable a well-formed UTF-8 character
// without a form in the target becomes "&#N;".
std::string Convert(iconv_t cd, std::string_view input, bool referenceUnmappable) {
  if (input.empty()) return {};
  iconv(cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state

  const std::size_t growth = input.size() / 2 + 128;
  std::string out(input.size(), '\0');
  std::size_t used = 0;
  int attempts = 1;
  auto grow = [&]() {
    if (++attempts > kMostAttempts) return false;
    out.resize(out.size() + growth);
    return true;
  };

  char* in = const_cast<char*>(input.data());
  std::size_t inLeft = input.size();
  for (;;) {
    char* outPtr = out.data() + used;
    std::size_t outLeft = out.size() - used;
    const std::size_t result = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    used = static_cast<std::size_t>(outPtr - out.data());
    if (result != static_cast<std::size_t>(-1)) break;

    if (errno == E2BIG) {
      if (!grow()) return {};
      continue;
    }
    if (errno != EILSEQ || !referenceUnmappable) return {};

    char32_t codePoint = 0;
    const std::size_t length =
        DecodeUtf8(reinterpret_cast<const unsigned char*>(in), inLeft, &codePoint);
    if (length == 0) return {};
    const std::string reference = CharacterReference(codePoint);
    while (out.size() - used < reference.size()) {
      if (!grow()) return {};
    }
    std::memcpy(out.data() + used, reference.data(), reference.size());
    used += reference.size();
    in += length;
    inLeft -= length;
  }
  out.resize(used);
  return out;
}

constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

// The one character glibc's GBK gives as a single byte at or above 0x80: the
// euro sign, as 0x80. Every text operation reads such a byte as the lead byte
// of a two-byte character and swallows the byte after it, so the character
// becomes a reference like one without a GBK form. (A scan of every code
// point finds no other; the encoding tests repeat that scan.)
constexpr char32_t kSingleByteHigh[] = {0x20AC};
constexpr std::string_view kSingleByteHighUtf8[] = {"\xE2\x82\xAC"};

// Where the next character of kSingleByteHigh starts in utf8, from 'from';
// npos when none. index receives which one.
std::size_t FindSingleByteHigh(std::string_view utf8, std::size_t from, std::size_t* index) {
  std::size_t best = std::string_view::npos;
  for (std::size_t i = 0; i < std::size(kSingleByteHighUtf8); ++i) {
    const std::size_t at = utf8.find(kSingleByteHighUtf8[i], from);
    if (at < best) {
      best = at;
      *index = i;
    }
  }
  return best;
}

// UTF-8 to GBK with references for the characters of kSingleByteHigh: the
// pieces between them are converted one by one, all or nothing as a whole.
// A valid piece that is not empty never converts to nothing, so an empty
// result of a piece means it failed.
std::string ConvertToGbk(iconv_t cd, std::string_view utf8) {
  std::size_t index = 0;
  std::size_t at = FindSingleByteHigh(utf8, 0, &index);
  if (at == std::string_view::npos) return Convert(cd, utf8, /*referenceUnmappable=*/true);
  std::string out;
  std::size_t from = 0;
  for (;;) {
    const std::string_view piece =
        utf8.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from);
    if (!piece.empty()) {
      const std::string converted = Convert(cd, piece, /*referenceUnmappable=*/true);
      if (converted.empty()) return {};
      out += converted;
    }
    if (at == std::string_view::npos) return out;
    out += CharacterReference(kSingleByteHigh[index]);
    from = at + kSingleByteHighUtf8[index].size();
    at = FindSingleByteHigh(utf8, from, &index);
  }
}

// The same conversions on descriptors the caller keeps. Seven-bit text is
// the same in both encodings and skips iconv altogether. A byte-order mark
// at the very start is no part of the text.
Text Utf8ToGbkWith(iconv_t* cd, std::string_view utf8) {
  if (utf8.starts_with(kUtf8ByteOrderMark)) utf8.remove_prefix(kUtf8ByteOrderMark.size());
  if (IsAscii(utf8)) return Text(utf8.substr(0, utf8.find('\0')));
  if (!EnsureOpen(cd, "GBK", "UTF-8")) return {};
  std::string converted = ConvertToGbk(*cd, utf8);
  const std::size_t zero = converted.find('\0');
  if (zero != std::string::npos) converted.resize(zero);
  return converted;
}

Bytes GbkToUtf8With(iconv_t* cd, std::string_view gbk) {
  if (IsAscii(gbk)) return Bytes(gbk);
  if (!EnsureOpen(cd, "UTF-8", "GBK")) return {};
  return Convert(*cd, gbk, /*referenceUnmappable=*/false);
}

// One conversion on a descriptor of its own.
class OneShot {
 public:
  OneShot() = default;
  ~OneShot() {
    if (cd_ != kClosed) iconv_close(cd_);
  }
  OneShot(const OneShot&) = delete;
  OneShot& operator=(const OneShot&) = delete;
  iconv_t* get() { return &cd_; }

 private:
  iconv_t cd_ = kClosed;
};

}  // namespace

Text Utf8ToGbkText(std::string_view utf8) {
  OneShot cd;
  return Utf8ToGbkWith(cd.get(), utf8);
}

Bytes GbkTextToUtf8(std::string_view gbk) {
  OneShot cd;
  return GbkToUtf8With(cd.get(), gbk);
}

Text DecodeBody(std::string_view body, std::string_view charset) {
  if (IsGbkSetting(charset)) return Text(body.substr(0, body.find('\0')));
  return Utf8ToGbkText(body);
}

bool IsValidGbk(std::string_view text) {
  if (IsAscii(text)) return true;
  OneShot cd;
  if (!EnsureOpen(cd.get(), "UTF-8", "GBK")) return false;
  char scratch[4096];
  char* in = const_cast<char*>(text.data());
  std::size_t inLeft = text.size();
  for (;;) {
    char* outPtr = scratch;
    std::size_t outLeft = sizeof scratch;
    if (iconv(*cd.get(), &in, &inLeft, &outPtr, &outLeft) != static_cast<std::size_t>(-1)) {
      return true;
    }
    if (errno != E2BIG) return false;
  }
}

TextConverter::TextConverter() : toGbk_(kClosed), toUtf8_(kClosed) {}

TextConverter::~TextConverter() {
  if (toGbk_ != kClosed) iconv_close(toGbk_);
  if (toUtf8_ != kClosed) iconv_close(toUtf8_);
}

Text TextConverter::Utf8ToGbkText(std::string_view utf8) {
  return Utf8ToGbkWith(&toGbk_, utf8);
}

namespace {

// Two-byte characters: lead 0x81-0xFE, trail 0x40-0xFE (0x7F is no trail,
// which the table learns from iconv like any other invalid pair).
constexpr unsigned kFirstLead = 0x81, kFirstTrail = 0x40, kTrails = 0xFF - kFirstTrail;
constexpr std::size_t kPairs = (0xFF - kFirstLead) * kTrails;
// A pair iconv rejects, or one whose UTF-8 is not two or three bytes.
constexpr std::uint32_t kNoPair = 1;

}  // namespace

std::uint32_t TextConverter::LearnUtf8Of(unsigned char lead, unsigned char trail) {
  std::uint32_t& known = utf8Of_[(lead - kFirstLead) * kTrails + (trail - kFirstTrail)];
  const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
  const std::string utf8 = Convert(toUtf8_, std::string_view(pair, 2), false);
  known = kNoPair;
  if (utf8.size() == 2 || utf8.size() == 3) {
    known = static_cast<std::uint32_t>(utf8.size()) << 24;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
      known |= std::uint32_t{static_cast<unsigned char>(utf8[i])} << (8 * i);
    }
  }
  return known;
}

Bytes TextConverter::GbkTextToUtf8(std::string_view gbk) {
  if (IsAscii(gbk)) return Bytes(gbk);
  if (!EnsureOpen(&toUtf8_, "UTF-8", "GBK")) return {};
  if (!utf8Of_) utf8Of_ = std::make_unique<std::uint32_t[]>(kPairs);  // all 0
  // At most three bytes for every two, one for every one.
  Bytes out(gbk.size() + gbk.size() / 2 + 1, '\0');
  char* to = out.data();
  const auto* in = reinterpret_cast<const unsigned char*>(gbk.data());
  const std::size_t size = gbk.size();
  for (std::size_t i = 0; i < size;) {
    const unsigned char lead = in[i];
    if (lead < 0x80) {
      // A run of one-byte characters (markup, mostly) goes eight bytes a
      // step; the output has room, as each stays one byte.
      while (i + 8 <= size) {
        std::uint64_t word;
        std::memcpy(&word, in + i, sizeof word);
        const std::uint64_t high = word & 0x8080808080808080ULL;
        std::memcpy(to, &word, sizeof word);
        if (high != 0) {
          // The bytes before the first high one are kept; the rest is
          // written over.
          if constexpr (std::endian::native == std::endian::little) {
            const std::size_t ascii = static_cast<std::size_t>(std::countr_zero(high)) / 8;
            to += ascii;
            i += ascii;
          }
          break;
        }
        to += sizeof word;
        i += sizeof word;
      }
      if (i < size && in[i] < 0x80) {
        *to++ = static_cast<char>(in[i]);
        ++i;
      }
      continue;
    }
    const unsigned char trail = i + 1 < size ? in[i + 1] : 0;
    std::uint32_t utf8 = kNoPair;
    if (lead >= kFirstLead && lead != 0xFF && trail >= kFirstTrail && trail != 0xFF) {
      utf8 = utf8Of_[(lead - kFirstLead) * kTrails + (trail - kFirstTrail)];
      if (utf8 == 0) utf8 = LearnUtf8Of(lead, trail);
    }
    if (utf8 == kNoPair) return Convert(toUtf8_, gbk, false);
    const std::size_t length = utf8 >> 24;
    to[0] = static_cast<char>(utf8 & 0xFF);
    to[1] = static_cast<char>((utf8 >> 8) & 0xFF);
    if (length == 3) to[2] = static_cast<char>((utf8 >> 16) & 0xFF);
    to += length;
    i += 2;
  }
  out.resize(static_cast<std::size_t>(to - out.data()));
  return out;
}

Text TextConverter::DecodeBody(std::string_view body, std::string_view charset) {
  if (IsGbkSetting(charset)) return Text(body.substr(0, body.find('\0')));
  return Utf8ToGbkText(body);
}

}  // namespace xl
