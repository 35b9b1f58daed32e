// init (a fresh installation) and oem (a branding record).
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "assets.hpp"
#include "commands.hpp"
#include "store/branding.hpp"
#include "store/task_store.hpp"
#include "terminal.hpp"
#include "text/encoding.hpp"
#include "text/paths.hpp"
#include "text/stream.hpp"

namespace xl::cli {
namespace {

namespace fs = std::filesystem;

// "file://" + the absolute path, its UTF-8 bytes percent-encoded where a URL
// needs it, so the address is plain ASCII whatever the directory is called.
Text FileAddress(const fs::path& file) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  Text address = "file://";
  for (unsigned char c : file.string()) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      address.push_back(static_cast<char>(c));
    } else {
      address.push_back('%');
      address.push_back(kHex[c >> 4]);
      address.push_back(kHex[c & 15]);
    }
  }
  return address;
}

// Writes a file of the installation unless it is there already (a user's
// own home page or branding is never replaced). True when it was written.
bool WriteIfMissing(const fs::path& file, std::string_view bytes, bool* failed) {
  std::error_code ec;
  if (fs::exists(file, ec)) return false;
  if (!WriteWholeFile(GbkName(file), {bytes})) *failed = true;
  return !*failed;
}

}  // namespace

int InitCommand(const std::string& dirArgument) {
  std::error_code ec;
  fs::path dir = fs::absolute(fs::path(dirArgument), ec);
  if (ec) {
    Complain(U8(u8"无效的目录：") + dirArgument);
    return kExitRefused;
  }
  fs::path database = dir / "User" / "MDB.mdb";
  if (fs::exists(database, ec)) {
    Complain(U8(u8"数据库已存在，未作任何改动：") + database.string());
    return kExitRefused;
  }
  fs::create_directories(dir / "User", ec);
  if (ec) {
    Complain(U8(u8"无法创建目录：") + (dir / "User").string() + " (" + ec.message() + ")");
    return kExitRefused;
  }
  // The database comes last: after a failure on the way, init can simply be
  // run again.
  std::string report = U8(u8"已创建运行目录：") + dir.string() + "\n";
  bool failed = false;
  fs::path home = dir / "home.html";
  fs::path notice = dir / "notice.html";
  if (WriteIfMissing(home, HomeHtml(), &failed)) report += "  home.html\n";
  if (WriteIfMissing(notice, NoticeHtml(), &failed)) report += "  notice.html\n";
  fs::path branding = dir / "OEM.edb";
  if (!failed && !fs::exists(branding, ec)) {
    BrandingRecord record;
    record.caption = "星澜采集器";
    record.homePage = FileAddress(home);
    record.logo = Bytes(LogoPng());
    record.noticePage = FileAddress(notice);
    if (WriteBrandingRecord(GbkName(branding), record)) {
      report += "  OEM.edb\n";
    } else {
      failed = true;
    }
  }
  if (failed) {
    Complain(U8(u8"无法写入运行目录中的文件：") + dir.string());
    return kExitRefused;
  }
  if (!CreateTaskDatabase(GbkName(database))) {
    Complain(U8(u8"无法创建数据库：") + database.string());
    return kExitRefused;
  }
  report += "  User/MDB.mdb\n";
  PrintOut(report);
  return kExitOk;
}

int OemCommand(const Text& runDir, const OemOptions& options) {
  std::ifstream in(options.logoFile, std::ios::binary);
  Bytes logo;
  if (in) logo.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (!in || in.bad() || logo.empty()) {
    Complain(U8(u8"无法读取标志图片：") + options.logoFile);
    return kExitRefused;
  }
  BrandingRecord record;
  const std::pair<const std::string*, Text*> texts[] = {
      {&options.caption, &record.caption},
      {&options.homePage, &record.homePage},
      {&options.noticePage, &record.noticePage},
      {&options.updateService, &record.updateService}};
  for (const auto& [utf8, gbk] : texts) {
    *gbk = Utf8ToGbkText(*utf8);
    if (gbk->empty() && !utf8->empty()) {
      Complain(U8(u8"不是有效的 UTF-8 文本：") + *utf8);
      return kExitRefused;
    }
  }
  record.logo = std::move(logo);
  Text out = options.outFile.empty() ? JoinPath(runDir, "OEM.edb")
                                     : GbkName(fs::absolute(fs::path(options.outFile)));
  if (!WriteBrandingRecord(out, record)) {
    Complain(U8(u8"无法写入品牌文件：") + GbkForDisplay(out));
    return kExitRefused;
  }
  PrintOut(GbkForDisplay(out) + "\n");
  return kExitOk;
}

}  // namespace xl::cli
