// The default branding content of a fresh installation, embedded at build
// time from assets/ (see embed_assets.cmake).
#pragma once

#include <string_view>

namespace xl::cli {

std::string_view LogoPng();     // 127 x 49 PNG
std::string_view HomeHtml();    // UTF-8 HTML
std::string_view NoticeHtml();  // UTF-8 HTML
// The help page of the editor's "过滤html标签" (removal patterns), UTF-8 HTML.
std::string_view FilterHelpHtml();

}  // namespace xl::cli
