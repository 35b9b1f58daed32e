// init (a fresh installation) and oem (a branding record).
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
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

// The file's name with the OS's reason for an errno value (none for 0).
std::string Failure(const fs::path& file, int error) {
  return file.string() + (error != 0 ? U8(u8"（") + OsError(error) + U8(u8"）") : "");
}

// Writes a file of the installation unless it is there already (a user's
// own home page or branding is never replaced). True when it was written;
// otherwise `failed` gets the file and the OS's reason.
bool WriteIfMissing(const fs::path& file, std::string_view bytes, std::string* failed) {
  std::error_code ec;
  if (fs::exists(file, ec)) return false;
  errno = 0;
  if (!WriteWholeFile(GbkName(file), {bytes})) *failed = Failure(file, errno);
  return failed->empty();
}

// The private folder of the installation: made 0700, or narrowed to it.
bool MakeUserFolder(const fs::path& folder, std::string* failed) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    *failed = Failure(folder, errno);
    return false;
  }
  std::string reason;
  if (!NarrowUserFolder(GbkName(folder.parent_path()), &reason)) {
    *failed = reason;
    return false;
  }
  return true;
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
  if (fs::exists(database, ec) || fs::is_symlink(database, ec)) {
    TaskStore existing;
    if (existing.Open(GbkName(database))) {
      Complain(U8(u8"数据库已存在，未作任何改动：") + database.string());
    } else {
      Complain(U8(u8"数据库已存在但无法打开（") + existing.LastError() + U8(u8"）：") +
               database.string());
      Complain(U8(u8"请先把它移到别处（例如改名为 MDB.mdb.bad）再运行 init；未作任何改动"));
    }
    return kExitRefused;
  }
  std::string failed;
  fs::create_directories(dir, ec);
  if (ec) failed = dir.string() + U8(u8"（") + ec.message() + U8(u8"）");
  if (failed.empty()) MakeUserFolder(dir / "User", &failed);
  if (!failed.empty()) {
    Complain(U8(u8"无法创建目录：") + failed);
    return kExitRefused;
  }
  // The database comes last: after a failure on the way, init can simply be
  // run again.
  std::string report = U8(u8"已创建运行目录：") + dir.string() + "\n";
  fs::path home = dir / "home.html";
  fs::path notice = dir / "notice.html";
  if (WriteIfMissing(home, HomeHtml(), &failed)) report += "  home.html\n";
  if (failed.empty() && WriteIfMissing(notice, NoticeHtml(), &failed)) report += "  notice.html\n";
  if (failed.empty() && WriteIfMissing(dir / "filter-help.html", FilterHelpHtml(), &failed)) {
    report += "  filter-help.html\n";
  }
  fs::path branding = dir / "OEM.edb";
  if (failed.empty() && !fs::exists(branding, ec)) {
    BrandingRecord record;
    record.caption = "星澜采集器";
    record.homePage = FileAddress(home);
    record.logo = Bytes(LogoPng());
    record.noticePage = FileAddress(notice);
    errno = 0;
    if (WriteBrandingRecord(GbkName(branding), record)) {
      report += "  OEM.edb\n";
    } else {
      failed = Failure(branding, errno);
    }
  }
  if (!failed.empty()) {
    Complain(U8(u8"无法写入运行目录中的文件：") + failed);
    return kExitRefused;
  }
  std::string reason;
  if (!CreateTaskDatabase(GbkName(database), &reason)) {
    Complain(U8(u8"无法创建数据库：") + database.string() + U8(u8"（") + reason + U8(u8"）"));
    return kExitRefused;
  }
  report += "  User/MDB.mdb\n";
  return PrintResult(report) ? kExitOk : kExitRefused;
}

int OemCommand(const Text& runDir, const OemOptions& options) {
  Bytes logo;
  std::string reason;
  if (!ReadInputFile(options.logoFile, &logo, &reason) || logo.empty()) {
    if (reason.empty()) reason = U8(u8"文件是空的");
    Complain(U8(u8"无法读取标志图片：") + options.logoFile + U8(u8"（") + reason + U8(u8"）"));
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
  record.updateKey = options.updateKey;
  Text out = options.outFile.empty() ? JoinPath(runDir, "OEM.edb")
                                     : GbkName(fs::absolute(fs::path(options.outFile)));
  errno = 0;
  if (!WriteBrandingRecord(out, record)) {
    Complain(U8(u8"无法写入品牌文件：") + Failure(OsPath(out), errno));
    return kExitRefused;
  }
  return PrintResult(GbkForDisplay(out) + "\n") ? kExitOk : kExitRefused;
}

}  // namespace xl::cli
