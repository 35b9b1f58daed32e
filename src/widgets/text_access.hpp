// ATK's text interface for a text box that wx draws itself (the progress
// box, the returned-text box): a screen reader asks for characters by offset
// ranges, lines, the caret and the selection, and hears of text appended,
// erased and of the caret moving. A box implements the calls over the text
// it holds, never copying all of it. Window thread only.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "widgets/own_accessible.hpp"

class wxWindow;

namespace xl {

// The width in bytes of the character at text[pos] (pos < size): a GBK lead
// and trail byte are one character, every other byte is one; a UTF-8
// sequence is one, a byte that does not start one is one.
using CharWidth = std::size_t (*)(std::string_view text, std::size_t pos);
std::size_t GbkCharWidth(std::string_view text, std::size_t pos);
std::size_t Utf8CharWidth(std::string_view text, std::size_t pos);

// Character offsets over a text that only grows or changes from a known
// byte on, for a text of any size: the offset of a byte costs a
// binary search over the marks and a scan of at most one step of bytes.
class CharMap {
 public:
  explicit CharMap(CharWidth width, std::size_t step = 64 * 1024) : width_(width), step_(step) {}
  // The text's bytes from `from` on changed (grown, edited or replaced).
  void ChangedFrom(std::size_t from);
  std::size_t CharCount(std::string_view text);
  // The character that byte pos lies in (pos is clamped to the text's size).
  std::size_t CharOf(std::string_view text, std::size_t pos);
  // The first byte of character ch (the text's size for ch past its end).
  std::size_t ByteOf(std::string_view text, std::size_t ch);

 private:
  struct Mark {
    std::size_t byte = 0;
    std::size_t chars = 0;  // characters before byte
  };
  // Scans on until `done` holds for the scan's end, or to the text's end.
  template <typename Done>
  void ScanUntil(std::string_view text, Done done);

  CharWidth width_;
  std::size_t step_;
  std::vector<Mark> marks_{Mark{}};  // at character starts, step_ bytes or more apart
  Mark end_;                         // how far the scan went (a character start)
};

class AccessibleText : public AccessibleMaker {
 public:
  // Serves the text of box's focus widget from now on.
  explicit AccessibleText(wxWindow* box);
  // The accessible stays with the widget as long as it lives, and reads as
  // empty from now on.
  ~AccessibleText() override;
  AccessibleText(const AccessibleText&) = delete;
  AccessibleText& operator=(const AccessibleText&) = delete;

  AtkObject* MakeAccessible(GtkWidget* widget) final;

  // In characters, clamped to the text. Text serves at most kMostChars a call.
  static constexpr std::size_t kMostChars = 1 << 20;
  virtual std::size_t CharCount() = 0;
  virtual std::string Text(std::size_t from, std::size_t to) = 0;  // UTF-8
  virtual std::size_t Caret() = 0;
  virtual void SetCaret(std::size_t ch) = 0;
  // The line that character ch lies in, from its start to the next line's
  // start: [first, second).
  virtual std::pair<std::size_t, std::size_t> LineAround(std::size_t ch) = 0;
  // The selection ([first, second), empty for none).
  virtual std::pair<std::size_t, std::size_t> Selection() = 0;
  virtual bool Editable() = 0;

 protected:
  // The accessible, if a reader asked for it (if not, nobody listens).
  AtkObject* Made() const;
  // Signals for a reader, in characters.
  void SendInserted(std::size_t from, std::size_t count);
  void SendErased(std::size_t from, std::size_t count);
  void SendCaretMoved(std::size_t at);

 private:
  GtkWidget* widget_;
};

}  // namespace xl
