// The floor under any HTTP client on this machine: the requests of a whole
// run (login, the list page, then per article one GET and one POST of the
// article's size) sent over one keep-alive connection with plain blocking
// socket calls and no other work at all. Prints its processor time per
// article (user and system, start-up excluded), which is what the loopback
// TCP work of the kernel costs before a client does anything of its own.
// With "libcurl", one reused libcurl handle makes the requests instead,
// sending the request lines every fetch of ours sends (agent, Accept,
// Referer, Accept-Language) and nothing else: the floor under any client
// built on libcurl that has to send them.
//
//   socket_floor_bench PORT ARTICLES CONTENT_FILE [libcurl]
//
// Used by bench/run_bench.sh against the demo site on 127.0.0.1.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "engine/text_work.hpp"
#include "web/page_fetcher.hpp"

namespace {

class Connection {
 public:
  explicit Connection(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      std::perror("socket_floor_bench: connect");
      std::exit(1);
    }
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~Connection() { ::close(fd_); }

  // Sends one request and reads its response; returns the status code, and
  // the response's head in *head when asked.
  int Exchange(const std::string& request, std::string* head = nullptr) {
    for (std::size_t sent = 0; sent < request.size();) {
      const ssize_t n = ::send(fd_, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) Fail("send");
      sent += static_cast<std::size_t>(n);
    }
    std::size_t headEnd;
    while ((headEnd = pending_.find("\r\n\r\n")) == std::string::npos) Receive();
    const std::string_view headText(pending_.data(), headEnd + 4);
    std::size_t length = 0;
    for (std::size_t at = 0; (at = headText.find("\r\n", at)) != std::string_view::npos;) {
      at += 2;
      if (headText.substr(at, 15) == "Content-Length:" ||
          headText.substr(at, 15) == "content-length:") {
        length = std::strtoul(headText.data() + at + 15, nullptr, 10);
      }
    }
    const int status = std::atoi(headText.data() + 9);
    if (head) head->assign(headText);
    while (pending_.size() < headEnd + 4 + length) Receive();
    pending_.erase(0, headEnd + 4 + length);
    return status;
  }

 private:
  void Receive() {
    char chunk[65536];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) Fail("recv");
    pending_.append(chunk, static_cast<std::size_t>(n));
  }
  [[noreturn]] static void Fail(const char* what) {
    std::perror(what);
    std::exit(1);
  }

  int fd_ = -1;
  std::string pending_;
};

std::string Post(const std::string& path, const std::string& cookie, const std::string& body) {
  std::string request = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (!cookie.empty()) request += "Cookie: " + cookie + "\r\n";
  request += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
             std::to_string(body.size()) + "\r\n\r\n" + body;
  return request;
}

size_t Discard(char*, size_t size, size_t count, void*) {
  return size * count;
}

// The same requests through one libcurl handle: the login cookie is kept by
// libcurl's own cookie engine.
class CurlClient {
 public:
  explicit CurlClient(int port) : base_("http://127.0.0.1:" + std::to_string(port)) {
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, Discard);
    curl_easy_setopt(easy_, CURLOPT_COOKIEFILE, "");
    curl_easy_setopt(easy_, CURLOPT_USERAGENT, xl::kAgent);
    curl_easy_setopt(easy_, CURLOPT_NOPROXY, "");
    curl_easy_setopt(easy_, CURLOPT_PROXY, "");
  }
  ~CurlClient() {
    curl_easy_cleanup(easy_);
    curl_slist_free_all(headers_);
  }
  int Get(const std::string& path) { return Perform(path, nullptr); }
  int Post(const std::string& path, const std::string& body) { return Perform(path, &body); }

 private:
  int Perform(const std::string& path, const std::string* body) {
    const std::string url = base_ + path;
    curl_slist_free_all(headers_);
    headers_ = nullptr;
    for (const std::string& line :
         {"Accept: " + std::string(xl::kAcceptTypes), "Referer: " + url,
          std::string("Accept-Language: zh-cn"), std::string("Expect:")}) {
      headers_ = curl_slist_append(headers_, line.c_str());
    }
    curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
    if (body) {
      curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
      curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, body->c_str());
    } else {
      curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
    }
    long status = 0;
    if (curl_easy_perform(easy_) != CURLE_OK) return 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    return static_cast<int>(status);
  }

  std::string base_;
  CURL* easy_ = curl_easy_init();
  curl_slist* headers_ = nullptr;
};

double Seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  const bool viaLibcurl = argc == 5 && std::string_view(argv[4]) == "libcurl";
  if (argc != 4 && !viaLibcurl) {
    std::fprintf(stderr, "usage: socket_floor_bench PORT ARTICLES CONTENT_FILE [libcurl]\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const int articles = std::atoi(argv[2]);
  std::ifstream file(argv[3], std::ios::binary);
  const std::string content{std::istreambuf_iterator<char>(file), {}};

  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  const auto start = std::chrono::steady_clock::now();

  const std::string encoded = xl::FormEncode(content);
  const auto articleBody = [&encoded](int n) {
    return "title=floor-" + std::to_string(n) + "&author=x&source=y&views=1&content=" + encoded;
  };
  int published = 0;
  if (viaLibcurl) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    CurlClient client(port);
    client.Post("/admin/login", "user=demo&password=demo123");
    client.Get("/bench/list.html");
    for (int n = 1; n <= articles; ++n) {
      client.Get("/bench/article/" + std::to_string(n) + ".html");
      published += client.Post("/admin/publish", articleBody(n)) == 200;
    }
  } else {
    Connection connection(port);
    std::string head;
    connection.Exchange(Post("/admin/login", "", "user=demo&password=demo123"), &head);
    std::string cookie;
    if (const std::size_t at = head.find("Set-Cookie: "); at != std::string::npos) {
      cookie = head.substr(at + 12, head.find_first_of(";\r", at) - at - 12);
    }
    connection.Exchange("GET /bench/list.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    for (int n = 1; n <= articles; ++n) {
      connection.Exchange("GET /bench/article/" + std::to_string(n) +
                          ".html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
      published += connection.Exchange(Post("/admin/publish", cookie, articleBody(n))) == 200;
    }
  }

  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  const double user = Seconds(after.ru_utime) - Seconds(before.ru_utime);
  const double sys = Seconds(after.ru_stime) - Seconds(before.ru_stime);
  std::printf("%d %.3f %.3f %.3f\n", published, wall.count(), user, sys);
  return published == articles ? 0 : 1;
}
