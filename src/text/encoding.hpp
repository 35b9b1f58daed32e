// Conversions between the system's GBK texts and UTF-8 (iconv "GBK"/"UTF-8").
//
// Decoding rule for received bodies: a character-set setting exactly "gb2312"
// means the bytes are GBK as they are; any other value means UTF-8.
// Unicode characters without a GBK form become numeric character references
// ("&#128512;"); invalid UTF-8 input gives empty text (all or nothing).
#pragma once

#include "text/text.hpp"

namespace xl {

// UTF-8 bytes to GBK text (up to the first zero byte). Empty on invalid input.
Text Utf8ToGbkText(std::string_view utf8);
// GBK text to UTF-8 bytes. Empty when the text is not valid GBK.
Bytes GbkTextToUtf8(std::string_view gbk);

inline bool IsGbkSetting(std::string_view charset) { return charset == "gb2312"; }
// Applies the decoding rule to a received body.
Text DecodeBody(std::string_view body, std::string_view charset);

// True when every byte sequence is a valid GBK character.
bool IsValidGbk(std::string_view text);

}  // namespace xl
