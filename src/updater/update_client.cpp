#include "updater/update_client.hpp"

#include <curl/curl.h>
#include <sodium.h>

#include <cctype>
#include <cstdio>
#include <fstream>

#include "text/paths.hpp"
#include "updater/version.hpp"
#include "web/network_reason.hpp"

namespace xl {
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

bool IsVersion(std::string_view s) {
  if (s.empty() || !std::isdigit(static_cast<unsigned char>(s.front()))) return false;
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c)) && c != '.') return false;
  }
  return true;
}

std::size_t ToString(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

std::size_t ToFile(char* data, std::size_t size, std::size_t count, void* out) {
  auto* file = static_cast<std::ofstream*>(out);
  file->write(data, static_cast<std::streamsize>(size * count));
  return *file ? size * count : 0;
}

// One GET through curl; the write callback and its target decide where the body goes.
bool Get(const Text& address, std::chrono::seconds timeout, curl_write_callback write, void* target,
         Text* reason) {
  CURL* curl = curl_easy_init();
  if (!curl) {
    *reason = "libcurl 无法初始化";
    return false;
  }
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 15L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(timeout.count()));
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, target);
  const CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  if (code != CURLE_OK) {
    *reason = NetworkFailureReason(code);
    return false;
  }
  if (status >= 400) {
    *reason = "HTTP " + std::to_string(status);
    return false;
  }
  return true;
}

}  // namespace

int CompareVersions(std::string_view a, std::string_view b) {
  while (!a.empty() || !b.empty()) {
    auto part = [](std::string_view& s) {
      long long value = 0;
      std::size_t i = 0;
      for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) {
        value = value * 10 + (s[i] - '0');
        if (value > 1000000000) value = 1000000000;
      }
      const std::size_t dot = s.find('.', i);
      s = dot == std::string_view::npos ? std::string_view() : s.substr(dot + 1);
      return value;
    };
    const long long x = part(a);
    const long long y = part(b);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

std::optional<UpdateInfo> ParseUpdateReply(std::string_view reply) {
  std::vector<std::string_view> lines;
  while (!reply.empty()) {
    const std::size_t end = reply.find('\n');
    const std::string_view line = Trim(reply.substr(0, end));
    if (!line.empty()) lines.push_back(line);
    reply = end == std::string_view::npos ? std::string_view() : reply.substr(end + 1);
  }
  if (lines.size() != 3 || !IsVersion(lines[0])) return std::nullopt;
  std::string sha(lines[2]);
  if (sha.size() != 64) return std::nullopt;
  for (char& c : sha) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (lines[1].find("://") == std::string_view::npos) return std::nullopt;
  return UpdateInfo{std::string(lines[0]), std::string(lines[1]), sha};
}

FetchOutcome FetchAddress(const Text& address, std::chrono::seconds timeout) {
  FetchOutcome outcome;
  outcome.ok = Get(address, timeout, ToString, &outcome.body, &outcome.reason);
  return outcome;
}

bool FetchToFile(const Text& address, const Text& file, std::chrono::seconds timeout,
                 Text* reason) {
  std::ofstream out(OsPath(file), std::ios::binary | std::ios::trunc);
  if (!out) {
    *reason = "无法写入文件 " + file;
    return false;
  }
  if (!Get(address, timeout, ToFile, &out, reason)) return false;
  out.close();
  if (!out) {
    *reason = "无法写入文件 " + file;
    return false;
  }
  return true;
}

UpdateCheck CheckForUpdate(const Text& serviceAddress, std::string_view currentVersion) {
  UpdateCheck check;
  if (serviceAddress.empty()) return check;  // kNoService
  const FetchOutcome reply = FetchAddress(serviceAddress, std::chrono::seconds(30));
  if (!reply.ok) {
    check.outcome = UpdateCheck::Outcome::kUnreachable;
    check.reason = reply.reason;
    return check;
  }
  std::optional<UpdateInfo> info = ParseUpdateReply(reply.body);
  if (!info) {
    check.outcome = UpdateCheck::Outcome::kBadReply;
    return check;
  }
  check.info = *info;
  check.outcome = CompareVersions(info->version, currentVersion) > 0
                      ? UpdateCheck::Outcome::kNewer
                      : UpdateCheck::Outcome::kUpToDate;
  return check;
}

Text UpdateCheckMessage(const UpdateCheck& check) {
  switch (check.outcome) {
    case UpdateCheck::Outcome::kNoService:
      return "没有设置更新服务地址，无法检测更新";
    case UpdateCheck::Outcome::kUnreachable:
      return "无法连接更新服务：" + check.reason;
    case UpdateCheck::Outcome::kBadReply:
      return "更新服务的回复无法识别";
    case UpdateCheck::Outcome::kUpToDate:
      return "软件目前是最新版不需要再更新";
    case UpdateCheck::Outcome::kNewer:
      return "检测有新版本发布：" + check.info.version;
  }
  return "";
}

std::string FileSha256(const Text& file) {
  if (sodium_init() < 0) return "";
  std::ifstream in(OsPath(file), std::ios::binary);
  if (!in) return "";
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  char buffer[64 * 1024];
  while (in) {
    in.read(buffer, sizeof buffer);
    const std::streamsize n = in.gcount();
    if (n > 0) {
      crypto_hash_sha256_update(&state, reinterpret_cast<unsigned char*>(buffer),
                                static_cast<unsigned long long>(n));
    }
  }
  if (in.bad()) return "";
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

}  // namespace xl
