// Conversions between the system's GBK texts and UTF-8 (iconv "GBK"/"UTF-8").
//
// Decoding rule for received bodies: a character-set setting exactly "gb2312"
// means the bytes are GBK as they are; any other value means UTF-8.
// Unicode characters without a two-byte GBK form become numeric character
// references ("&#128512;"); invalid UTF-8 input gives empty text (all or nothing).
#pragma once

#include <cstdint>
#include <memory>

#include "text/text.hpp"

namespace xl {

// UTF-8 bytes to GBK text, cut at the first zero byte of the result. A
// byte-order mark at the very start is dropped. A character without a
// two-byte GBK form becomes "&#N;" (N decimal): the euro sign too ("&#8364;"),
// which the platform's GBK holds as the single byte 0x80, a byte every text
// operation takes for a lead byte. Empty when the input is not valid UTF-8
// anywhere (a sequence cut off at the end included).
Text Utf8ToGbkText(std::string_view utf8);
// GBK bytes (all of them, zero bytes included) to UTF-8. Empty when they are
// not valid GBK. Every valid GBK text without the byte 0x80 (the euro sign
// alone) survives Utf8ToGbkText(GbkTextToUtf8(t)).
Bytes GbkTextToUtf8(std::string_view gbk);

inline bool IsGbkSetting(std::string_view charset) {
  return charset == "gb2312";
}
// Applies the decoding rule to a received body.
Text DecodeBody(std::string_view body, std::string_view charset);

// True when every byte sequence is a valid GBK character, exactly as
// GbkTextToUtf8 accepts them (empty text is valid).
bool IsValidGbk(std::string_view text);

// The conversions above for a caller that converts many texts: it keeps its
// iconv descriptors open from one call to the next (each is opened on first
// use). Results are byte for byte those of the free functions. One object
// serves one thread at a time.
//
// GbkTextToUtf8 looks each two-byte character up in a table of the object's
// own, filled from iconv as characters are first met (96 KB once a text
// needs it), so a long text costs a few instructions a byte; anything the
// table does not answer (invalid GBK, the single byte 0x80) goes to iconv
// whole, as the free function does.
class TextConverter {
 public:
  TextConverter();
  ~TextConverter();
  TextConverter(const TextConverter&) = delete;
  TextConverter& operator=(const TextConverter&) = delete;

  Text Utf8ToGbkText(std::string_view utf8);
  Bytes GbkTextToUtf8(std::string_view gbk);
  Text DecodeBody(std::string_view body, std::string_view charset);

 private:
  // Asks iconv for the UTF-8 of the character lead, trail and keeps it in
  // utf8Of_: its bytes from the lowest up, their count in the top byte (an
  // entry is 0 until then).
  std::uint32_t LearnUtf8Of(unsigned char lead, unsigned char trail);

  void* toGbk_;   // iconv_t, UTF-8 to GBK
  void* toUtf8_;  // iconv_t, GBK to UTF-8
  std::unique_ptr<std::uint32_t[]> utf8Of_;
};

}  // namespace xl
