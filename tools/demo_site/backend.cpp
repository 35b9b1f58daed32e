/*
 * Keeps the demo site's published articles and login sessions behind one mutex, and renders them
 * as an HTML list or as JSON. DecodeForm turns form bodies into name/value pairs. Login checks the
 * fixed credentials and issues a random token, which ValidSession later looks for in a Cookie
 * header. Publish appends the fields in their arrival order and, when a data file is set, Save
 * rewrites the whole list to it; the constructor reads that file back on start.
 */
#include "backend.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <random>

namespace xl::demo {
namespace {

using Json = nlohmann::ordered_json;

std::string U8(std::u8string_view s) {
  return std::string(reinterpret_cast<const char*>(s.data()), s.size());
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string PercentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A "%XX" escape needs both digits to be hex; otherwise the '%' is copied and the next
    // characters are read as they come.
    if (s[i] == '+') {
      out.push_back(' ');
    } else if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 &&
               HexValue(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::string EscapeHtml(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// The text of an HTML fragment: tags dropped, blank lines squeezed. The
// list shows what arrived without running anything that came with it.
std::string TextOfHtml(std::string_view html) {
  std::string text;
  bool inTag = false;
  for (char c : html) {
    if (c == '<') {
      inTag = true;
    } else if (c == '>' && inTag) {
      inTag = false;
    } else if (!inTag && c != '\r') {
      // Skips a newline at the start or right after another one, so "<p>a</p>\n\n<p>b</p>" becomes
      // "a\nb". A '>' outside a tag stays as text.
      if (c == '\n' && (text.empty() || text.back() == '\n')) continue;
      text.push_back(c);
    }
  }
  return text;
}

// Returns the value of the first pair with this name. An absent field and an empty one both give
// "".
std::string Field(const FormFields& form, std::string_view name) {
  for (const auto& [key, value] : form) {
    if (key == name) return value;
  }
  return {};
}

Json ToJson(const std::vector<FormFields>& published) {
  Json list = Json::array();
  for (const FormFields& article : published) {
    Json object = Json::object();
    // With ordered_json a repeated name overwrites the earlier value but keeps its first position.
    for (const auto& [key, value] : article) object[key] = value;
    list.push_back(std::move(object));
  }
  return list;
}

}  // namespace

FormFields DecodeForm(std::string_view body) {
  FormFields fields;
  while (!body.empty()) {
    std::size_t amp = body.find('&');
    std::string_view piece = body.substr(0, amp);
    // The body is split before decoding, so an encoded "%26" or "%3D" stays inside its value.
    body = amp == std::string_view::npos ? std::string_view{} : body.substr(amp + 1);
    if (piece.empty()) continue;
    std::size_t eq = piece.find('=');
    // Only the first '=' splits, and a piece without '=' gets an empty value. For example,
    // "a=1&&b" gives (a,"1") and (b,"").
    std::string_view name = piece.substr(0, eq);
    std::string_view value =
        eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
    fields.emplace_back(PercentDecode(name), PercentDecode(value));
  }
  return fields;
}

Backend::Backend(std::string dataFile) : dataFile_(std::move(dataFile)) {
  if (dataFile_.empty()) return;
  std::ifstream in(dataFile_, std::ios::binary);
  if (!in) return;
  // Bad JSON parses to a discarded value, which is not an array, so the list starts empty.
  // Non-object entries and non-string values are dropped.
  Json list = Json::parse(in, nullptr, false);
  if (!list.is_array()) return;
  for (const Json& object : list) {
    if (!object.is_object()) continue;
    FormFields article;
    for (const auto& [key, value] : object.items()) {
      if (value.is_string()) article.emplace_back(key, value.get<std::string>());
    }
    published_.push_back(std::move(article));
  }
}

std::string Backend::Login(const FormFields& form) {
  if (Field(form, "user") != kDemoUser || Field(form, "password") != kDemoPassword) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device device;
  std::string token;
  // 32 hex digits, one per random_device draw taken modulo 16.
  for (int i = 0; i < 32; ++i) token.push_back(kHex[device() % 16]);
  std::lock_guard lock(mutex_);
  sessions_.insert(token);
  return token;
}

bool Backend::ValidSession(std::string_view cookieHeader) const {
  std::string key = std::string(kSessionCookie) + "=";
  std::lock_guard lock(mutex_);
  for (std::size_t at = cookieHeader.find(key); at != std::string_view::npos;
       at = cookieHeader.find(key, at + 1)) {
    // A match counts only at the start of the header or after ' ' or ';', so "myxl_session=" is
    // not taken for this cookie. The token runs up to the next ';'.
    if (at != 0 && cookieHeader[at - 1] != ' ' && cookieHeader[at - 1] != ';') continue;
    std::string_view rest = cookieHeader.substr(at + key.size());
    std::string token(rest.substr(0, rest.find(';')));
    if (sessions_.count(token)) return true;
  }
  return false;
}

std::string Backend::Publish(FormFields form) {
  // Only an empty title is refused; a title of blanks such as "  " is stored.
  if (Field(form, "title").empty()) return U8(u8"发布失败：标题为空");
  std::lock_guard lock(mutex_);
  published_.push_back(std::move(form));
  Save();
  return {};
}

void Backend::Save() const {
  if (dataFile_.empty()) return;
  // The list is written to a temporary file that is then renamed over the data file, so a failed
  // write leaves the earlier list in place. A rename error is ignored.
  std::string temporary = dataFile_ + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    // The replace handler turns invalid UTF-8 into U+FFFD instead of throwing.
    out << ToJson(published_).dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
    if (!out) return;
  }
  std::error_code ec;
  std::filesystem::rename(temporary, dataFile_, ec);
}

std::string Backend::PublishedHtml() const {
  std::string page =
      U8(u8"<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n"
         u8"<title>演示后台 - 已发布的文章</title>\n<style>\n"
         u8"body{font-family:sans-serif;margin:20px;color:#223}"
         u8"article{border:1px solid #ccd;border-radius:6px;padding:10px 14px;margin:12px 0}"
         u8"h2{margin:0 0 6px;font-size:18px;color:#1d4e89}.meta{color:#667;font-size:13px}"
         u8"pre{white-space:pre-wrap;background:#f7f9fc;padding:8px}\n</style>\n</head>\n<body>\n"
         u8"<h1>演示后台：已发布的文章</h1>\n");
  std::lock_guard lock(mutex_);
  page += U8(u8"<p>共 ") + std::to_string(published_.size()) + U8(u8" 篇。</p>\n");
  for (std::size_t i = 0; i < published_.size(); ++i) {
    const FormFields& article = published_[i];
    page += "<article>\n<h2>" + std::to_string(i + 1) + ". " + EscapeHtml(Field(article, "title")) +
            "</h2>\n<div class=\"meta\">";
    for (const auto& [key, value] : article) {
      if (key == "title" || key == "content") continue;
      page += EscapeHtml(key) + ": " + EscapeHtml(value) + " &nbsp; ";
    }
    // Content is shown as text, with its tags dropped, then escaped inside <pre> so its line
    // breaks remain.
    page += "</div>\n<pre>" + EscapeHtml(TextOfHtml(Field(article, "content"))) +
            "</pre>\n</article>\n";
  }
  page += "</body>\n</html>\n";
  return page;
}

std::string Backend::PublishedJson() const {
  std::lock_guard lock(mutex_);
  return ToJson(published_).dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace xl::demo
