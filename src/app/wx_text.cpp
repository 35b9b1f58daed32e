/*
 * Converts between GBK text and `wxString` by way of UTF-8.
 */
#include "app/wx_text.hpp"

#include "text/encoding.hpp"

namespace xl {

wxString ToWx(std::string_view gbk) {
  if (gbk.empty()) return wxString();
  const Bytes utf8 = GbkTextToUtf8(gbk);
  // Empty input has already returned, so an empty result means the conversion failed and the bytes
  // are taken one per character.
  if (!utf8.empty()) return wxString::FromUTF8(utf8.data(), utf8.size());
  return wxString::From8BitData(gbk.data(), gbk.size());
}

Text FromWx(const wxString& text) {
  if (text.empty()) return Text();
  const wxScopedCharBuffer utf8 = text.utf8_str();
  return Utf8ToGbkText(std::string_view(utf8.data(), utf8.length()));
}

}  // namespace xl
