/*
 * Fetches and checks update replies and packages over HTTP(S) with libcurl, and signs and verifies
 * the replies with libsodium. Get is the one transfer path: it checks the address, follows
 * redirects itself, checking each target before connecting, and streams the body into a sink
 * (ReplySink for the reply, FileSink for a package) that ends the transfer once a size limit is
 * passed. CheckForUpdate fetches the reply, parses its five lines, verifies the detached signature
 * over UpdateSigningText, checks the package address, then compares versions. SignUpdateReply
 * writes the same five-line form that ParseUpdateReply reads.
 */
#include "updater/update_client.hpp"

#include <curl/curl.h>
#include <sodium.h>

#include <cctype>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <vector>

#include "text/paths.hpp"
#include "updater/version.hpp"
#include "web/network_reason.hpp"

namespace xl {
namespace {

// Strips std::isspace characters from both ends, which also removes the '\r' of a CRLF line
// ending.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// A version must start with a digit and hold only digits and dots; "1..2." passes, "v1" does not.
bool IsVersion(std::string_view s) {
  if (s.empty() || !std::isdigit(static_cast<unsigned char>(s.front()))) return false;
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c)) && c != '.') return false;
  }
  return true;
}

// The update service's reply is five short lines; anything this long is no reply.
constexpr std::size_t kLongestReply = 64 * 1024;

// Collects the reply text; tooLong tells FetchAddress why the transfer failed.
struct ReplySink {
  std::string& text;
  bool tooLong = false;
};

std::size_t ToString(char* data, std::size_t size, std::size_t count, void* out) {
  auto* sink = static_cast<ReplySink*>(out);
  // text.size() never passes kLongestReply, because a chunk that would pass it is refused whole,
  // so the subtraction cannot wrap. Returning fewer bytes than given makes libcurl end the
  // transfer with a write error.
  if (size * count > kLongestReply - sink->text.size()) {
    sink->tooLong = true;
    return 0;
  }
  sink->text.append(data, size * count);
  return size * count;
}

// A download into a file, cut off once it passes the size it may have.
struct FileSink {
  std::ofstream file;
  std::uint64_t limit = 0;
  std::uint64_t written = 0;
  bool tooLarge = false;
};

std::size_t ToFile(char* data, std::size_t size, std::size_t count, void* out) {
  auto* sink = static_cast<FileSink*>(out);
  const std::size_t n = size * count;
  // written never passes limit, for the same reason as in ToString, so limit - written cannot
  // wrap.
  if (n > sink->limit - sink->written) {
    // Never more on the disk than the signed size: the transfer ends here.
    sink->tooLarge = true;
    return 0;
  }
  sink->written += n;
  sink->file.write(data, static_cast<std::streamsize>(n));
  // A failed disk write also returns 0, which ends the transfer.
  return sink->file ? n : 0;
}

// The authority of an address: what lies between "://" and the path, query
// or fragment. User-info is an "@" in it.
std::string_view AuthorityOf(std::string_view address) {
  const std::size_t start = address.find("://");
  // No "://" gives an empty authority, so such an address is never treated as having user-info
  // here.
  if (start == std::string_view::npos) return {};
  const std::string_view rest = address.substr(start + 3);
  return rest.substr(0, rest.find_first_of("/?#"));
}

// The address as a message shows it: without its user-info, so that no
// password is ever shown and the host it really names stands plain.
Text ShownAddress(std::string_view address) {
  const std::string_view authority = AuthorityOf(address);
  const std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return Text(address);
  const std::size_t start = static_cast<std::size_t>(authority.data() - address.data());
  return Text(address.substr(0, start)) + Text(address.substr(start + at + 1));
}

// The scheme and the host as libcurl reads them (the scheme lower case, an
// IPv6 host in brackets), and whether it sees user-info or login options.
struct AddressParts {
  bool ok = false;
  std::string scheme, host;
  bool login = false;
};

// ok needs both a scheme and a host; parts stay default when libcurl cannot parse the address.
AddressParts ReadAddress(std::string_view address) {
  AddressParts parts;
  CURLU* url = curl_url();
  if (!url) return parts;
  auto get = [url](CURLUPart part, std::string* out) {
    char* value = nullptr;
    if (curl_url_get(url, part, &value, 0) != CURLUE_OK) return false;
    if (out) *out = value;
    curl_free(value);
    return true;
  };
  if (curl_url_set(url, CURLUPART_URL, std::string(address).c_str(), 0) == CURLUE_OK) {
    parts.ok = get(CURLUPART_SCHEME, &parts.scheme) && get(CURLUPART_HOST, &parts.host);
    // Only whether these parts exist matters, so their values are not kept.
    parts.login = get(CURLUPART_USER, nullptr) || get(CURLUPART_PASSWORD, nullptr) ||
                  get(CURLUPART_OPTIONS, nullptr);
  }
  curl_url_cleanup(url);
  for (char& c : parts.scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return parts;
}

Text UserInfoReason(std::string_view address) {
  return "地址中带有用户名或密码（“@”之前的部分），不予连接：" + ShownAddress(address);
}

// A redirect this long is no redirect: the transfer ends.
constexpr std::uint64_t kLongestRedirectBody = 64 * 1024;
constexpr long kMostRedirects = 10;

// One answer's body on its way to the caller's write callback; a redirect's
// body is read and dropped.
struct HopSink {
  CURL* curl = nullptr;
  curl_write_callback write = nullptr;
  void* target = nullptr;
  std::uint64_t dropped = 0;
};

// The status is read on every write because one handle serves every hop, and only 3xx bodies are
// dropped.
std::size_t ToHopSink(char* data, std::size_t size, std::size_t count, void* out) {
  auto* hop = static_cast<HopSink*>(out);
  long status = 0;
  curl_easy_getinfo(hop->curl, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 300 && status < 400) {
    hop->dropped += size * count;
    // Past kLongestRedirectBody bytes the transfer ends; Get tells this apart from other failures
    // by hop.dropped.
    return hop->dropped > kLongestRedirectBody ? 0 : size * count;
  }
  return hop->write(data, size, count, hop->target);
}

// One GET through curl; the write callback and its target decide where the
// body goes. Redirects are followed here, not by libcurl, so that each
// target is checked before anything connects to it.
bool Get(const Text& address, std::chrono::seconds timeout, curl_write_callback write, void* target,
         Text* reason) {
  switch (CheckUpdateAddress(address)) {
    case UpdateAddressFault::kNone:
      break;
    case UpdateAddressFault::kUserInfo:
      *reason = UserInfoReason(address);
      return false;
    case UpdateAddressFault::kNotHttps:
      *reason = "只接受 https 地址：" + address;
      return false;
  }
  CURL* curl = curl_easy_init();
  if (!curl) {
    *reason = "libcurl 无法初始化";
    return false;
  }
  // hop must outlive every curl_easy_perform below, since libcurl holds its address as the write
  // target.
  HopSink hop{curl, write, target};
  char error[CURL_ERROR_SIZE] = {};
  // libcurl must not follow Location itself, or a target would be reached before
  // CheckUpdateAddress sees it.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 15L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, ToHopSink);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &hop);
  // One time limit for the whole chain of redirects.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string url = address;
  bool ok = false;
  // redirects counts hops already followed: up to kMostRedirects redirects are followed, and the
  // next 3xx is refused.
  for (long redirects = 0;; ++redirects) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      *reason = NetworkFailureReason(CURLE_OPERATION_TIMEDOUT);
      break;
    }
    // Each hop gets only what is left of the shared deadline, so a chain of slow redirects cannot
    // stretch the total time.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Reset per hop so that the redirect-body limit applies to each answer on its own.
    hop.dropped = 0;
    const CURLcode code = curl_easy_perform(curl);
    if (code != CURLE_OK) {
      *reason = hop.dropped > kLongestRedirectBody ? Text("更新服务转向时的回复过长")
                                                   : NetworkFailureReason(code);
      break;
    }
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 300 && status < 400) {
      const char* next = nullptr;
      curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &next);
      if (!next) {
        *reason = "HTTP " + std::to_string(status);
        break;
      }
      if (redirects == kMostRedirects) {
        *reason = "转向次数过多（超过 " + std::to_string(kMostRedirects) + " 次）";
        break;
      }
      const std::string to = next;
      // The target is checked like the first address; the scheme test that follows also refuses a
      // step down from https to the loopback http that CheckUpdateAddress would allow.
      UpdateAddressFault fault = CheckUpdateAddress(to);
      // Once on https, the chain stays there.
      if (fault == UpdateAddressFault::kNone && ReadAddress(url).scheme == "https" &&
          ReadAddress(to).scheme != "https") {
        fault = UpdateAddressFault::kNotHttps;
      }
      if (fault == UpdateAddressFault::kUserInfo) {
        *reason = "不跟随转向（地址中带有用户名或密码）：" + ShownAddress(to);
        break;
      }
      if (fault == UpdateAddressFault::kNotHttps) {
        *reason = "不跟随转向（只接受 https 地址）：" + to;
        break;
      }
      url = to;
      continue;
    }
    if (status >= 400) {
      *reason = "HTTP " + std::to_string(status);
      break;
    }
    ok = true;
    break;
  }
  curl_easy_cleanup(curl);
  return ok;
}

enum class ReplyFault { kNone, kUnrecognised, kUnsigned, kBadSignature };

// Each line is trimmed and blank lines are skipped, so "a\r\n\r\nb\n" gives two lines.
std::vector<std::string_view> ReplyLines(std::string_view reply) {
  std::vector<std::string_view> lines;
  while (!reply.empty()) {
    const std::size_t end = reply.find('\n');
    const std::string_view line = Trim(reply.substr(0, end));
    if (!line.empty()) lines.push_back(line);
    reply = end == std::string_view::npos ? std::string_view() : reply.substr(end + 1);
  }
  return lines;
}

ReplyFault ReadReply(std::string_view reply, const std::string& publicKey, UpdateInfo* info) {
  // Three non-blank lines are reported as unsigned rather than unrecognised; every other count but
  // five fails in ParseUpdateReply.
  if (ReplyLines(reply).size() == 3) return ReplyFault::kUnsigned;
  std::optional<UpdateInfo> parsed = ParseUpdateReply(reply);
  if (!parsed) return ReplyFault::kUnrecognised;
  // An empty publicKey means the built-in key; if that key cannot be decoded it comes back empty
  // and fails the size test below.
  const std::string key = publicKey.empty() ? BuiltInUpdateKey() : publicKey;
  if (sodium_init() < 0 || key.size() != kUpdatePublicKeySize) return ReplyFault::kBadSignature;
  // The signature covers the parsed fields, not the raw bytes, so blank lines, surrounding spaces
  // and the case of the hash do not change it.
  const std::string text = UpdateSigningText(*parsed);
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(parsed->signature.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                                  reinterpret_cast<const unsigned char*>(key.data())) != 0) {
    return ReplyFault::kBadSignature;
  }
  *info = std::move(*parsed);
  return ReplyFault::kNone;
}

constexpr const char* kUnrecognisedReply = "更新服务的回复无法识别";

Text FaultText(ReplyFault fault) {
  switch (fault) {
    case ReplyFault::kUnsigned:
      return "更新服务的回复没有签名，可能是伪造的，不予更新";
    case ReplyFault::kBadSignature:
      return "更新服务的回复签名不符，可能是伪造的，不予更新";
    default:
      return kUnrecognisedReply;
  }
}

}  // namespace

// An empty result means failure: wrong length after trimming, a non-hex character, or libsodium
// not starting.
std::string HexToBytes(std::string_view hex, std::size_t size) {
  hex = Trim(hex);
  if (hex.size() != size * 2) return "";
  std::string out(size, '\0');
  std::size_t length = 0;
  if (sodium_init() < 0 ||
      sodium_hex2bin(reinterpret_cast<unsigned char*>(out.data()), size, hex.data(), hex.size(),
                     nullptr, &length, nullptr) != 0 ||
      length != size) {
    return "";
  }
  return out;
}

std::string BytesToHex(std::string_view bytes) {
  // sodium_bin2hex writes a terminating zero, hence the extra byte dropped by pop_back.
  std::string hex(bytes.size() * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                 bytes.size());
  hex.pop_back();
  return hex;
}

std::string BuiltInUpdateKey() {
  return HexToBytes(XL_UPDATE_PUBLIC_KEY, kUpdatePublicKeySize);
}

// Signer and verifier must build this text byte for byte alike; changing its order or separators
// breaks every reply signed before.
std::string UpdateSigningText(const UpdateInfo& info) {
  return "xinglan-update-v1\n" + info.version + "\n" + info.package + "\n" + info.sha256 + "\n" +
         std::to_string(info.size) + "\n";
}

UpdateAddressFault CheckUpdateAddress(std::string_view address) {
  // Any "@" before the path counts, whatever a parser would make of it.
  if (AuthorityOf(address).find('@') != std::string_view::npos) {
    return UpdateAddressFault::kUserInfo;
  }
  // The raw "@" test above runs first, so an address libcurl would read some other way is still
  // refused.
  const AddressParts parts = ReadAddress(address);
  if (parts.login) return UpdateAddressFault::kUserInfo;
  // An address libcurl cannot parse, or one with no host, is reported as not https.
  if (!parts.ok || parts.host.empty()) return UpdateAddressFault::kNotHttps;
  if (parts.scheme == "https") return UpdateAddressFault::kNone;
  // Plain http is allowed only to the loopback hosts as libcurl writes them, the IPv6 one in
  // brackets.
  if (parts.scheme == "http" && (parts.host == "127.0.0.1" || parts.host == "[::1]")) {
    return UpdateAddressFault::kNone;
  }
  return UpdateAddressFault::kNotHttps;
}

bool IsAllowedUpdateAddress(std::string_view address) {
  return CheckUpdateAddress(address) == UpdateAddressFault::kNone;
}

std::optional<Text> RefusePackageAddress(std::string_view address) {
  switch (CheckUpdateAddress(address)) {
    case UpdateAddressFault::kNone:
      return std::nullopt;
    case UpdateAddressFault::kUserInfo:
      return "更新包的地址中带有用户名或密码（“@”之前的部分），不予更新：" + ShownAddress(address);
    case UpdateAddressFault::kNotHttps:
      break;
  }
  return "更新包的地址不是 https 地址，不予更新：" + Text(address);
}

std::optional<Text> CheckUpdateReply(std::string_view reply, const std::string& publicKey,
                                     UpdateInfo* info) {
  const ReplyFault fault = ReadReply(reply, publicKey, info);
  if (fault == ReplyFault::kNone) return std::nullopt;
  return FaultText(fault);
}

// Returns an empty string when the secret key has the wrong size; otherwise the five lines
// ParseUpdateReply expects, signature last in hex.
std::string SignUpdateReply(UpdateInfo info, const std::string& secretKey) {
  if (sodium_init() < 0 || secretKey.size() != kUpdateSecretKeySize) return "";
  const std::string text = UpdateSigningText(info);
  unsigned char signature[crypto_sign_BYTES];
  crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(text.data()),
                       text.size(), reinterpret_cast<const unsigned char*>(secretKey.data()));
  return info.version + "\n" + info.package + "\n" + info.sha256 + "\n" +
         std::to_string(info.size) + "\n" +
         BytesToHex(std::string_view(reinterpret_cast<const char*>(signature), sizeof signature)) +
         "\n";
}

// Compares dot-separated numbers one by one, a missing part counting as 0: "1.10" vs "1.9" gives
// 1, "1.2" vs "1.2.0" gives 0. Each part is capped at 1000000000, so larger parts compare equal.
int CompareVersions(std::string_view a, std::string_view b) {
  while (!a.empty() || !b.empty()) {
    auto part = [](std::string_view& s) {
      long long value = 0;
      std::size_t i = 0;
      for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) {
        value = value * 10 + (s[i] - '0');
        if (value > 1000000000) value = 1000000000;
      }
      // Characters after a part's digits are skipped up to the next dot, so "2a.1" reads as 2.1.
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

// Five non-blank lines: version, package address, 64-hex-digit SHA-256, size in decimal, signature
// in hex.
std::optional<UpdateInfo> ParseUpdateReply(std::string_view reply) {
  const std::vector<std::string_view> lines = ReplyLines(reply);
  if (lines.size() != 5 || !IsVersion(lines[0])) return std::nullopt;
  std::string sha(lines[2]);
  if (sha.size() != 64) return std::nullopt;
  for (char& c : sha) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    // The hash is stored lower case, the form FileSha256 returns.
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (lines[1].find("://") == std::string_view::npos) return std::nullopt;
  std::uint64_t size = 0;
  const auto [end, error] =
      std::from_chars(lines[3].data(), lines[3].data() + lines[3].size(), size);
  // The whole size field must be digits that fit in 64 bits; "12 " cannot occur after trimming,
  // but "12x" is refused.
  if (error != std::errc() || end != lines[3].data() + lines[3].size()) return std::nullopt;
  std::string signature = HexToBytes(lines[4], kUpdateSignatureSize);
  if (signature.empty()) return std::nullopt;
  return UpdateInfo{std::string(lines[0]), std::string(lines[1]), sha, size, std::move(signature)};
}

FetchOutcome FetchAddress(const Text& address, std::chrono::seconds timeout) {
  FetchOutcome outcome;
  ReplySink sink{outcome.body};
  outcome.ok = Get(address, timeout, ToString, &sink, &outcome.reason);
  // This replaces the write-error reason Get gave, because the write error came from the size
  // limit.
  if (sink.tooLong) {
    outcome.reason = "更新服务的回复过长（超过 " + std::to_string(kLongestReply) + " 字节）";
  }
  return outcome;
}

bool FetchToFile(const Text& address, const Text& file, std::uint64_t maxBytes,
                 std::chrono::seconds timeout, Text* reason) {
  FileSink sink;
  sink.limit = maxBytes;
  // The file is truncated when opened, so an earlier download never remains under a new one.
  sink.file.open(OsPath(file), std::ios::binary | std::ios::trunc);
  if (!sink.file) {
    *reason = "无法写入文件 " + file;
    return false;
  }
  if (!Get(address, timeout, ToFile, &sink, reason)) {
    if (sink.tooLarge) {
      *reason = "更新包超过签名给出的大小（" + std::to_string(maxBytes) + " 字节），已停止下载";
    }
    return false;
  }
  // Closing flushes the stream; a write that fails only at that flush shows up in the check that
  // follows.
  sink.file.close();
  if (!sink.file) {
    *reason = "无法写入文件 " + file;
    return false;
  }
  return true;
}

UpdateCheck CheckForUpdate(const Text& serviceAddress, std::string_view currentVersion,
                           const std::string& publicKey) {
  UpdateCheck check;
  if (serviceAddress.empty()) return check;  // kNoService
  const FetchOutcome reply = FetchAddress(serviceAddress, std::chrono::seconds(30));
  if (!reply.ok) {
    check.outcome = UpdateCheck::Outcome::kUnreachable;
    check.reason = reply.reason;
    return check;
  }
  UpdateInfo info;
  const ReplyFault fault = ReadReply(reply.body, publicKey, &info);
  // An unrecognised reply gets no reason; UpdateCheckMessage gives it a fixed text.
  if (fault == ReplyFault::kUnrecognised) {
    check.outcome = UpdateCheck::Outcome::kBadReply;
    return check;
  }
  if (fault != ReplyFault::kNone) {
    check.outcome = UpdateCheck::Outcome::kRefused;
    check.reason = FaultText(fault);
    return check;
  }
  // The package address is checked only after the signature holds, so the refusal is about a
  // signed address.
  if (std::optional<Text> why = RefusePackageAddress(info.package)) {
    check.outcome = UpdateCheck::Outcome::kRefused;
    check.reason = *why;
    return check;
  }
  check.info = info;
  check.outcome = CompareVersions(info.version, currentVersion) > 0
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
      return kUnrecognisedReply;
    case UpdateCheck::Outcome::kRefused:
      return check.reason;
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
  // The last read usually stops short of the buffer; gcount still gives the bytes it read, so they
  // are hashed too.
  while (in) {
    in.read(buffer, sizeof buffer);
    const std::streamsize n = in.gcount();
    if (n > 0) {
      crypto_hash_sha256_update(&state, reinterpret_cast<unsigned char*>(buffer),
                                static_cast<unsigned long long>(n));
    }
  }
  // bad() marks a read error; reaching the end of the file only sets eof and fail, which the loop
  // ends on.
  if (in.bad()) return "";
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

}  // namespace xl
