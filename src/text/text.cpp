#include "text/text.hpp"

#include <locale.h>
#include <stdlib.h>
#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <utility>
#include <vector>

#include "text/text_scan.hpp"

namespace xl {

namespace {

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

TextList SplitBuilder::Split(std::string_view text, std::string_view delimiter, int mostPieces,
                             detail::SplitLevel level) {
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
    ScanWithLevel(level, text, delimiter, copy, out);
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
