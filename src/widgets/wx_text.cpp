#include "widgets/wx_text.hpp"

#include <iconv.h>

#include <cerrno>

#include "text/encoding.hpp"

namespace xl {

std::string Utf8ForDisplay(std::string_view gbk) {
  const Bytes whole = GbkTextToUtf8(gbk);
  if (!whole.empty() || gbk.empty()) return whole;
  // Not valid GBK: converted run by run, each byte where the conversion
  // stops shown as the Latin-1 character of that value. One pass, so a long
  // history with bad bytes costs no more than a good one.
  const iconv_t cd = iconv_open("UTF-8", "GBK");
  std::string utf8;
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    for (const char c : gbk) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x80) {
        utf8.push_back(c);
      } else {
        utf8.push_back(static_cast<char>(0xC0 | (byte >> 6)));
        utf8.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
      }
    }
    return utf8;
  }
  utf8.reserve(gbk.size() + gbk.size() / 2);
  char* in = const_cast<char*>(gbk.data());
  std::size_t inLeft = gbk.size();
  char buffer[16384];
  while (inLeft > 0) {
    char* out = buffer;
    std::size_t outLeft = sizeof buffer;
    const std::size_t result = iconv(cd, &in, &inLeft, &out, &outLeft);
    utf8.append(buffer, static_cast<std::size_t>(out - buffer));
    if (result != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
    // An invalid or cut-off sequence: its first byte alone, then go on.
    const auto byte = static_cast<unsigned char>(*in);
    utf8.push_back(static_cast<char>(0xC0 | (byte >> 6)));
    utf8.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    ++in;
    --inLeft;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  iconv_close(cd);
  return utf8;
}

wxString ToWx(std::string_view gbk) {
  if (gbk.empty()) return wxString();
  const std::string utf8 = Utf8ForDisplay(gbk);
  return wxString::FromUTF8(utf8.data(), utf8.size());
}

Text FromWx(const wxString& text) {
  if (text.empty()) return Text();
  const wxScopedCharBuffer utf8 = text.utf8_str();
  return Utf8ToGbkText(std::string_view(utf8.data(), utf8.length()));
}

}  // namespace xl
