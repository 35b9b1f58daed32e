// A loopback server that answers each request as its test says, byte for
// byte: a whole answer, a body cut short, a reset, silence, or a connection
// closed once the request is read. It can refuse connections for a while
// (nothing listens) and listen again on the same port.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "text/text.hpp"

namespace xl::run_test {

class RawServer {
 public:
  enum class Way {
    kWhole,   // bytes, then the connection is closed
    kCut,     // bytes (a response whose body is shorter than it says), then closed
    kReset,   // the connection is reset once the request is read
    kSilent,  // nothing, until the server ends
    kClose,   // closed once the request is read, without a byte
  };
  struct Answer {
    Way way = Way::kWhole;
    std::string bytes;
  };
  struct Request {
    std::string method, target, body;
  };
  using Script = std::function<Answer(const Request&)>;

  explicit RawServer(Script script) : script_(std::move(script)) {
    Listen();
    acceptor_ = std::thread([this] { Accept(); });
  }
  ~RawServer() {
    ending_ = true;
    acceptor_.join();
    Refuse();
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      threads.swap(threads_);
    }
    for (std::thread& thread : threads) thread.join();
  }

  Text Url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + Text(path);
  }
  void SetScript(Script script) {
    std::lock_guard lock(mutex_);
    script_ = std::move(script);
  }
  // Nothing listens on the port: connections are refused.
  void Refuse() {
    std::lock_guard lock(listenMutex_);
    if (listen_ >= 0) ::close(listen_);
    listen_ = -1;
  }
  // Listens (again, on the same port).
  void Listen() {
    std::lock_guard lock(listenMutex_);
    if (listen_ >= 0) return;
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port_));
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_, 16) != 0) {
      std::abort();  // the port was taken meanwhile: no test can go on
    }
    socklen_t len = sizeof addr;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  std::vector<Request> Requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::size_t Count(std::string_view method) {
    std::size_t n = 0;
    for (const Request& r : Requests()) n += r.method == method;
    return n;
  }

  // A whole response with a body and extra header lines ("Name: value\r\n" each).
  static std::string Response(int status, const std::string& body,
                              const std::string& headers = "") {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: text/html\r\n" +
           "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n" +
           headers + "\r\n" + body;
  }

 private:
  void Accept() {
    while (!ending_) {
      int client = -1;
      {
        std::lock_guard lock(listenMutex_);
        if (listen_ >= 0) {
          pollfd p{listen_, POLLIN, 0};
          if (::poll(&p, 1, 20) == 1) client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        }
      }
      if (client < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      std::lock_guard lock(mutex_);
      threads_.emplace_back([this, client] { Serve(client); });
    }
  }

  // Reads one request (header block and a Content-Length body); false when
  // the peer went first.
  bool ReadRequest(int fd, Request* request) {
    std::string data;
    char buffer[65536];
    std::size_t headerEnd = std::string::npos;
    std::size_t want = 0;
    for (;;) {
      if (headerEnd == std::string::npos) {
        headerEnd = data.find("\r\n\r\n");
        if (headerEnd != std::string::npos) {
          const std::size_t at = data.find("Content-Length: ");
          if (at != std::string::npos && at < headerEnd) {
            want = std::strtoull(data.c_str() + at + 16, nullptr, 10);
          }
        }
      }
      if (headerEnd != std::string::npos && data.size() >= headerEnd + 4 + want) break;
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) != 1) {
        if (ending_) return false;
        continue;
      }
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) return false;
      data.append(buffer, static_cast<std::size_t>(n));
    }
    const std::size_t space = data.find(' ');
    const std::size_t space2 = data.find(' ', space + 1);
    request->method = data.substr(0, space);
    request->target = data.substr(space + 1, space2 - space - 1);
    request->body = data.substr(headerEnd + 4, want);
    return true;
  }

  void Serve(int fd) {
    Request request;
    if (ReadRequest(fd, &request)) {
      Answer answer;
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        answer = script_(request);
      }
      switch (answer.way) {
        case Way::kWhole:
        case Way::kCut:
          for (std::size_t at = 0; at < answer.bytes.size();) {
            const ssize_t n =
                ::send(fd, answer.bytes.data() + at, answer.bytes.size() - at, MSG_NOSIGNAL);
            if (n <= 0) break;
            at += static_cast<std::size_t>(n);
          }
          break;
        case Way::kReset: {
          const linger hard{1, 0};
          ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
          break;
        }
        case Way::kSilent:
          while (!ending_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
          break;
        case Way::kClose:
          break;
      }
    }
    ::close(fd);
  }

  Script script_;
  int port_ = 0;
  int listen_ = -1;
  std::mutex listenMutex_;
  std::atomic<bool> ending_{false};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::thread> threads_;
  std::vector<Request> requests_;
};

}  // namespace xl::run_test
