// The progress box as a screen reader reads it: ATK's text interface
// (text_access.hpp) over a LogView, serving characters by offset ranges
// straight from the text the view shows. Nothing holds a copy of the text
// (the run history may be 100 MB): a character map keeps one mark every
// 64 KB, made the first time a reader asks and grown with the text.
//
// Characters are counted as the view draws them: a GBK lead and trail byte
// are one character, every other byte is one ("\r\n" is two). A reader
// gets them in UTF-8, line breaks and tabs kept, other control bytes and
// zero bytes as blanks, bytes that are not GBK as Latin-1. Window thread only.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "widgets/text_access.hpp"

namespace xl {

// The readable form of GBK bytes (see the header comment).
std::string ReadableUtf8(std::string_view gbk);

class LogView;

// Made by the view; the accessible itself is made when a reader first asks.
class LogAccess : public AccessibleText {
 public:
  explicit LogAccess(LogView& view);

  // What the view tells, to keep the map and tell a reader.
  void Appended(std::size_t oldSize);
  void WillEdit(std::size_t from, std::size_t erased);
  void Edited(std::size_t from, std::size_t inserted);
  void Replaced();
  void CaretMoved();

  std::size_t CharCount() override;
  std::string Text(std::size_t from, std::size_t to) override;
  std::size_t Caret() override;
  void SetCaret(std::size_t ch) override;
  std::pair<std::size_t, std::size_t> LineAround(std::size_t ch) override;
  std::pair<std::size_t, std::size_t> Selection() override;
  bool Editable() override;

 private:
  LogView& view_;
  CharMap map_{GbkCharWidth};
};

}  // namespace xl
