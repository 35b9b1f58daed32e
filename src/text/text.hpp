// Text operations on GBK byte strings.
//
// A Text is GBK bytes without zero bytes: a byte below 0x80 is a one-byte
// character, a byte of 0x80 or above starts a two-byte character together with
// the byte after it. Lengths and positions count bytes, positions are 1-based,
// and -1 means "not found". Callers rely on the exact "" / -1 edge results.
//
// Character-aware operations (Find, ReplaceAll, Split, RemoveSpaces, Upper,
// Lower, ToFullWidth, ToHalfWidth) never match or cut at the trail byte of a
// two-byte character. Left, Right, Mid and ReplaceAt work on plain byte
// positions and may cut a character in half.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace xl {

using Text = std::string;   // GBK bytes, never a zero byte
using Bytes = std::string;  // any bytes, zero bytes allowed

// A list of texts (what Split gives), held compactly: the members' bytes in
// one buffer and where each member begins in it, so a list of many lines
// costs two allocations, not one per line. Members are read as string_views
// into the list, valid while the list lives and is not changed;
// Text(list[i]) makes a copy.
class TextList {
 public:
  class const_iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string_view;

    const_iterator() = default;
    std::string_view operator*() const { return (*list_)[index_]; }
    const_iterator& operator++() {
      ++index_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++index_;
      return before;
    }
    bool operator==(const const_iterator& other) const { return index_ == other.index_; }

   private:
    friend class TextList;
    const_iterator(const TextList* list, std::size_t index) : list_(list), index_(index) {}
    const TextList* list_ = nullptr;
    std::size_t index_ = 0;
  };
  using iterator = const_iterator;
  using value_type = std::string_view;
  using size_type = std::size_t;

  TextList() = default;
  TextList(std::initializer_list<std::string_view> members);
  TextList(const TextList& other);
  TextList& operator=(const TextList& other);
  TextList(TextList&& other) noexcept;  // leaves other empty
  TextList& operator=(TextList&& other) noexcept;

  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  std::string_view operator[](std::size_t i) const {
    return std::string_view(bytes_.get() + starts_[i], starts_[i + 1] - starts_[i] - gap_);
  }
  std::string_view front() const { return (*this)[0]; }
  std::string_view back() const { return (*this)[count_ - 1]; }
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, count_); }

  void push_back(std::string_view member);

  // The same members in the same order.
  friend bool operator==(const TextList& a, const TextList& b);

 private:
  friend struct SplitBuilder;
  struct FreeStarts {
    void operator()(std::size_t* p) const;
  };
  // Split copies the text once and keeps the members where they lie in it,
  // so member i begins at starts_[i] and ends gap_ bytes (the delimiter)
  // before starts_[i + 1]; push_back leaves gap_ bytes before each member it
  // adds. starts_ has count_ + 1 entries once the list is not empty. Neither
  // buffer is zeroed first: Split writes every byte it keeps.
  std::unique_ptr<char[]> bytes_;
  std::size_t used_ = 0, capacity_ = 0;
  std::unique_ptr<std::size_t[], FreeStarts> starts_;
  std::size_t count_ = 0, startsCapacity_ = 0;
  std::size_t gap_ = 0;
};

inline constexpr int kNotFound = -1;

int TextLength(std::string_view text);

// The concatenation of any number of texts.
Text Join(std::initializer_list<std::string_view> texts);

// Unsigned byte-by-byte comparison; <0, 0, >0.
int Compare(std::string_view a, std::string_view b);

// Empty sought text: 1 when the searched part is not empty, else -1.
// start below 1 counts as 1. Ignoring case folds ASCII letters only: one-byte
// characters, never the trail byte of a two-byte character.
int Find(std::string_view text, std::string_view sought, int start = 1, bool ignoreCase = false);

Text Left(std::string_view text, int n);
Text Right(std::string_view text, int n);
Text Mid(std::string_view text, int start, int n);

// Removes n bytes after the first start-1 bytes (start clamped to 0..length).
Text ReplaceAt(std::string_view text, int start, int n);
// As above, then inserts newText there (n = 0: plain insertion).
Text ReplaceAt(std::string_view text, int start, int n, std::string_view newText);

// count < 0 means "all"; start below 1 counts as 1. After a replacement the
// scan goes on right after the old text, taken as a character start.
Text ReplaceAll(std::string_view text, std::string_view oldText, std::string_view newText = "",
                int start = 1, int count = -1, bool caseSensitive = true);

// mostPieces < 0 means "all"; once that many members are made the rest is
// dropped. A delimiter at the very end adds no empty member.
TextList Split(std::string_view text, std::string_view delimiter = ",", int mostPieces = -1);

namespace detail {
// The vector widths Split can scan with; Split takes the widest this CPU
// has. Tests force each one to hold every path to the same results.
enum class SplitLevel { Portable, Sse2, Avx2, Avx512 };
SplitLevel BestSplitLevel();
// Split with the scan of that level (one the CPU has; Portable runs anywhere).
TextList SplitWithLevel(std::string_view text, std::string_view delimiter, int mostPieces,
                        SplitLevel level);
}  // namespace detail

Text RemoveSpaces(std::string_view text);
Text Upper(std::string_view text);
Text Lower(std::string_view text);
Text ToFullWidth(std::string_view text);
Text ToHalfWidth(std::string_view text);
Text BlankText(int n);
Text Char(int code);

// Whole-number part after ToHalfWidth, leading blanks and one sign; 0 without
// digits. Values beyond the 64-bit range saturate.
std::int64_t ToInteger(std::string_view text);
double ToNumber(std::string_view text);
Text IntegerToText(std::int64_t value);

// Bytes up to the first zero byte.
Text BytesToText(std::string_view bytes);
Bytes TextToBytes(std::string_view text);

Bytes BlankBytes(int n);
Bytes BytesLeft(std::string_view bytes, int n);  // n < 0: empty
int BytesLength(std::string_view bytes);

}  // namespace xl
