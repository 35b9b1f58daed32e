// A real WordPress for the publishing tests: Debian's `wordpress` package on
// PHP's built-in web server at 127.0.0.1 (port chosen by the system) and a
// MariaDB server of its own that listens on a socket in a private directory
// only. Everything lives in one temporary directory and ends with the object;
// the servers are also ended by the kernel should the test program die first.
//
// The package tree is linked (or copied) into that directory with a
// wp-config.php of its own, so nothing under /usr/share or /etc is touched.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli_support.hpp"

namespace xl::test {

// A server process of the test: killed with the test program (PR_SET_PDEATHSIG).
class ServerProcess {
 public:
  ServerProcess(const std::vector<std::string>& args, const fs::path& out, const fs::path& err);
  ~ServerProcess();  // SIGTERM, then SIGKILL after a grace period
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;
  bool Running();

 private:
  pid_t pid_ = -1;
};

struct WpPost {
  int id = 0;
  std::string title;                    // raw, as stored (UTF-8)
  std::string content;                  // raw, as stored (UTF-8)
  std::string status;                   // "publish", "draft"...
  std::vector<std::string> categories;  // names
  std::vector<std::string> tags;        // names
};

class WordPress {
 public:
  static constexpr const char* kReceiverKey = "xl-test-key-7d1f";
  static constexpr const char* kAdmin = "admin";

  // Throws std::runtime_error saying what is missing or which step failed.
  WordPress();
  ~WordPress();

  std::string Base() const;  // "http://127.0.0.1:PORT"
  int Port() const { return port_; }
  const std::string& AppPassword() const { return appPassword_; }
  // Every post (any status) read back through the REST API with the
  // application password, in id order.
  std::vector<WpPost> Posts() const;
  int LastPostId() const;
  // How many rows of the posts table have this post_status, read from the
  // database (the REST API lists no "auto-draft"); -1 when PHP fails.
  int CountPostsWithStatus(const std::string& status) const;

 private:
  TempDir dir_;
  std::unique_ptr<ServerProcess> database_;
  std::unique_ptr<ServerProcess> web_;
  int port_ = 0;
  std::string appPassword_;
};

}  // namespace xl::test
