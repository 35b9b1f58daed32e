// The vendor's side of signed updates: a key pair, and a signed reply for a
// package file.
#include "update_commands.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "commands.hpp"
#include "terminal.hpp"
#include "text/paths.hpp"
#include "text/stream.hpp"
#include "updater/update_client.hpp"
#include "updater/version.hpp"

namespace xl::cli {
namespace fs = std::filesystem;
namespace {

// Writes a new file (never over an existing one) with the given mode.
bool WriteNewFile(const fs::path& file, const std::string& bytes, mode_t mode, int* error) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) {
    *error = errno;
    return false;
  }
  const bool whole = WriteAllTo(fd, bytes);
  // The mode exactly, whatever the umask.
  const bool ok = whole && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
  *error = ok ? 0 : errno;
  ::close(fd);
  if (!ok) ::unlink(file.c_str());
  return ok;
}

}  // namespace

int UpdateKeysCommand(const std::string& dir) {
  if (sodium_init() < 0) {
    Complain(U8(u8"libsodium 无法初始化"));
    return kExitRefused;
  }
  unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
  unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(publicKey, secretKey);
  const std::string secretHex =
      BytesToHex(std::string_view(reinterpret_cast<const char*>(secretKey), sizeof secretKey)) +
      "\n";
  sodium_memzero(secretKey, sizeof secretKey);
  const std::string publicHex =
      BytesToHex(std::string_view(reinterpret_cast<const char*>(publicKey), sizeof publicKey));
  std::error_code ignored;
  fs::create_directories(dir, ignored);
  const fs::path secretFile = fs::path(dir) / "update.secret";
  const fs::path publicFile = fs::path(dir) / "update.public";
  int error = 0;
  if (!WriteNewFile(secretFile, secretHex, 0600, &error)) {
    Complain(U8(u8"无法写入私钥文件（已有的密钥不会被覆盖）：") + secretFile.string() + U8(u8"（") +
             OsError(error) + U8(u8"）"));
    return kExitRefused;
  }
  if (!WriteNewFile(publicFile, publicHex + "\n", 0644, &error)) {
    ::unlink(secretFile.c_str());
    Complain(U8(u8"无法写入公钥文件（已有的密钥不会被覆盖）：") + publicFile.string() + U8(u8"（") +
             OsError(error) + U8(u8"）"));
    return kExitRefused;
  }
  return PrintResult(secretFile.string() + "\n" + publicFile.string() + "\n" + publicHex + "\n")
             ? kExitOk
             : kExitRefused;
}

int SignUpdateCommand(const SignUpdateOptions& options) {
  std::string keyText, reason;
  if (!ReadInputFile(options.secretKeyFile, &keyText, &reason)) {
    Complain(U8(u8"无法读取私钥文件：") + options.secretKeyFile + U8(u8"（") + reason + U8(u8"）"));
    return kExitRefused;
  }
  std::string secretKey = HexToBytes(keyText, kUpdateSecretKeySize);
  sodium_memzero(keyText.data(), keyText.size());
  if (secretKey.empty()) {
    Complain(U8(u8"私钥文件不是 update-keys 写出的私钥：") + options.secretKeyFile);
    return kExitRefused;
  }
  UpdateInfo info;
  info.version = options.version;
  info.package = options.url;
  if (info.version.empty() || CompareVersions(info.version, "0") <= 0 ||
      info.version.find_first_not_of("0123456789.") != std::string::npos ||
      info.version.front() == '.') {
    Complain(U8(u8"版本号必须是以点分隔的数字，例如 1.2.0：") + options.version);
    return kExitRefused;
  }
  if (!IsAllowedUpdateAddress(info.package) ||
      info.package.find_first_of(" \t\r\n") != std::string::npos) {
    Complain(U8(u8"更新包地址必须是 https 地址：") + options.url);
    return kExitRefused;
  }
  std::error_code error;
  info.size = fs::file_size(options.package, error);
  info.sha256 = FileSha256(GbkName(fs::path(options.package)));
  if (error || info.sha256.empty()) {
    Complain(U8(u8"无法读取更新包：") + options.package);
    return kExitRefused;
  }
  const std::string reply = SignUpdateReply(info, secretKey);
  sodium_memzero(secretKey.data(), secretKey.size());
  return PrintResult(reply) ? kExitOk : kExitRefused;
}

}  // namespace xl::cli
