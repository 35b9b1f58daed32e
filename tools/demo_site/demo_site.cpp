// xinglan-demo-site: serves the demo source site and the demo back end on
// 127.0.0.1 until SIGINT or SIGTERM.
//
//   --port N        port to listen on; 0 (default) picks a free one
//   --port-file F   also write the port into F (replaced atomically)
//   --data F        keep published articles in F across restarts
//   --articles N    also serve /bench/list.html with N generated articles, and
//                   /bench/list/K/M.html with the K-th of M slices of them
//   --article-kb N  pads each generated article's body to about N KiB of GBK
//                   text (at most 1 GiB), all of it inside the content block
//   --delay-ms N    every answer N milliseconds late (at most 15000), as from a
//                   distant site; requests are served on a pool of threads,
//                   so the delays of requests at once overlap
//
// The chosen port is printed as "port N" on standard output.
// /slow/MS/PATH answers PATH after MS milliseconds (at most 15000), for tests
// that need a request under way.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "backend.hpp"
#include "content.hpp"

namespace {

using xl::demo::Backend;

struct Options {
  int port = 0;
  std::string portFile;
  std::string dataFile;
  int articles = 0;
  int articleKb = 0;
  int delayMs = 0;
};

// Threads serving requests: enough that a client's parallel requests all
// wait out their delay at once.
constexpr std::size_t kServingThreads = 32;

std::string U8(std::u8string_view s) {
  return std::string(reinterpret_cast<const char*>(s.data()), s.size());
}

// The number that `text` is exactly, or -1.
long Number(std::string_view text) {
  long value = -1;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 0) return -1;
  return value;
}

// The number between prefix and suffix when path is exactly prefix + N + suffix.
long PathNumber(std::string_view path, std::string_view prefix, std::string_view suffix) {
  if (path.size() <= prefix.size() + suffix.size() || !path.starts_with(prefix) ||
      !path.ends_with(suffix)) {
    return -1;
  }
  return Number(path.substr(prefix.size(), path.size() - prefix.size() - suffix.size()));
}

constexpr const char* kGbkHtml = "text/html; charset=gb2312";
constexpr const char* kUtf8Html = "text/html; charset=utf-8";

class DemoSite {
 public:
  DemoSite(const Options& options)
      : options_(options),
        backend_(options.dataFile),
        benchPadding_(xl::demo::BenchPadding(options.articleKb)) {}

  void Handle(const httplib::Request& request, httplib::Response& response) {
    if (options_.delayMs > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(options_.delayMs));
    Dispatch(request, request.path, response);
  }

 private:
  void Dispatch(const httplib::Request& request, std::string_view path,
                httplib::Response& response) {
    if (path.starts_with("/slow/")) {
      std::string_view rest = path.substr(6);
      std::size_t slash = rest.find('/');
      long ms = Number(rest.substr(0, slash));
      if (ms >= 0 && slash != std::string_view::npos) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, 15000L)));
        Dispatch(request, rest.substr(slash), response);
        return;
      }
    }
    if (request.method == "POST") {
      if (path == "/admin/login") return Login(request, response);
      if (path == "/admin/publish") return Publish(request, response);
    } else {
      if (Page(path, response)) return;
    }
    response.status = 404;
    response.set_content(U8(u8"找不到这个页面"), "text/plain; charset=utf-8");
  }

  bool Page(std::string_view path, httplib::Response& response) {
    if (path == "/" || path == "/index.html") {
      response.set_content(xl::demo::IndexPage(options_.articles), kGbkHtml);
      return true;
    }
    if (path == "/admin/published") {
      response.set_content(backend_.PublishedHtml(), kUtf8Html);
      return true;
    }
    if (path == "/admin/published.json") {
      response.set_content(backend_.PublishedJson(), "application/json; charset=utf-8");
      return true;
    }
    std::optional<std::string> page;
    if (long n = PathNumber(path, "/list/", ".html"); n >= 0) {
      page = xl::demo::ListPage(static_cast<int>(n));
    } else if (long n = PathNumber(path, "/article/", ".html"); n >= 0) {
      page = xl::demo::ArticlePage(static_cast<int>(n));
    } else if (path == "/bench/list.html" && options_.articles > 0) {
      page = xl::demo::BenchListPage(options_.articles);
    } else if (path.starts_with("/bench/list/") && options_.articles > 0) {
      const std::string_view rest = path.substr(12);
      const std::size_t slash = rest.find('/');
      const long part = Number(rest.substr(0, slash));
      const long parts =
          slash == std::string_view::npos ? -1 : PathNumber(rest.substr(slash), "/", ".html");
      if (parts >= 1 && parts <= 1000 && part >= 1 && part <= parts) {
        page = xl::demo::BenchListPage(options_.articles, static_cast<int>(part),
                                       static_cast<int>(parts));
      }
    } else if (long n = PathNumber(path, "/bench/article/", ".html"); n >= 0) {
      page = xl::demo::BenchArticlePage(static_cast<int>(n), options_.articles, benchPadding_);
    }
    if (!page) return false;
    response.set_content(std::move(*page), kGbkHtml);
    return true;
  }

  void Login(const httplib::Request& request, httplib::Response& response) {
    std::string token = backend_.Login(xl::demo::DecodeForm(request.body));
    if (token.empty()) {
      response.set_content(U8(u8"登录失败：用户名或密码错误"), kUtf8Html);
      return;
    }
    response.set_header("Set-Cookie",
                        std::string(xl::demo::kSessionCookie) + "=" + token + "; Path=/; HttpOnly");
    response.set_content(U8(u8"登录成功"), kUtf8Html);
  }

  void Publish(const httplib::Request& request, httplib::Response& response) {
    if (!backend_.ValidSession(request.get_header_value("Cookie"))) {
      response.status = 403;
      response.set_content(U8(u8"请先登录后台"), kUtf8Html);
      return;
    }
    std::string refusal = backend_.Publish(xl::demo::DecodeForm(request.body));
    response.set_content(refusal.empty() ? U8(u8"发布成功") : refusal, kUtf8Html);
  }

  Options options_;
  Backend backend_;
  const std::string benchPadding_;  // the generated articles' filler, built once
};

bool ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (i + 1 >= argc) return false;
    std::string_view value = argv[++i];
    if (arg == "--port") {
      long port = Number(value);
      if (port < 0 || port > 65535) return false;
      options->port = static_cast<int>(port);
    } else if (arg == "--port-file") {
      options->portFile = value;
    } else if (arg == "--data") {
      options->dataFile = value;
    } else if (arg == "--articles") {
      long count = Number(value);
      if (count < 0 || count > 1000000) return false;
      options->articles = static_cast<int>(count);
    } else if (arg == "--article-kb") {
      long kib = Number(value);
      if (kib < 0 || kib > 1024 * 1024) return false;
      options->articleKb = static_cast<int>(kib);
    } else if (arg == "--delay-ms") {
      long ms = Number(value);
      if (ms < 0 || ms > 15000) return false;
      options->delayMs = static_cast<int>(ms);
    } else {
      return false;
    }
  }
  return true;
}

// Why 127.0.0.1:port cannot be bound, in the OS's words, found by trying it
// with the listening socket's own options.
std::string BindFailure(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::strerror(errno);
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reason = "unknown reason";
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 1) != 0) {
    reason = std::strerror(errno);
    if (errno == EADDRINUSE) reason = U8(u8"端口已被占用") + " (" + reason + ")";
  }
  ::close(fd);
  return reason;
}

bool WritePortFile(const std::string& file, int port) {
  std::string temporary = file + ".tmp";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << port << "\n";
    if (!out) return false;
  }
  std::error_code ec;
  std::filesystem::rename(temporary, file, ec);
  return !ec;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    std::fprintf(stderr,
                 "usage: xinglan-demo-site [--port N] [--port-file FILE] [--data FILE] "
                 "[--articles N] [--article-kb N] [--delay-ms N]\n");
    return 2;
  }

  // Signals are taken by a thread of their own, which stops the server.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  DemoSite site(options);
  httplib::Server server;
  server.set_keep_alive_max_count(100000);
  server.new_task_queue = [] { return new httplib::ThreadPool(kServingThreads); };
  server.set_tcp_nodelay(true);  // no Nagle wait between a reply's header and body writes
  // The library's default options add SO_REUSEPORT, with which a second demo
  // site would share the port of a running one and get half its requests.
  // SO_REUSEADDR alone still allows a restart while old connections linger.
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  auto handler = [&site](const httplib::Request& request, httplib::Response& response) {
    site.Handle(request, response);
  };
  server.Get(".*", handler);
  // POST bodies are read here: the library itself refuses a form body over
  // 8 KiB (413), and the post of a padded bench article is megabytes.
  server.Post(".*", [&site](const httplib::Request& request, httplib::Response& response,
                            const httplib::ContentReader& reader) {
    httplib::Request whole = request;
    const bool whole_body = reader([&whole](const char* data, std::size_t length) {
      whole.body.append(data, length);
      return true;
    });
    // A body cut short (the client gave up) is never taken for a shorter form.
    if (!whole_body) {
      response.status = 400;
      return;
    }
    site.Handle(whole, response);
  });

  int port = options.port;
  if (port == 0) {
    port = server.bind_to_any_port("127.0.0.1");
  } else if (!server.bind_to_port("127.0.0.1", port)) {
    port = -1;
  }
  if (port <= 0) {
    std::fprintf(stderr, "xinglan-demo-site: %s 127.0.0.1:%d: %s\n", U8(u8"无法监听").c_str(),
                 options.port, BindFailure(options.port).c_str());
    return 1;
  }
  std::printf("port %d\n", port);
  std::fflush(stdout);
  if (!options.portFile.empty() && !WritePortFile(options.portFile, port)) {
    std::fprintf(stderr, "xinglan-demo-site: cannot write %s\n", options.portFile.c_str());
    return 1;
  }

  std::thread watcher([&server, &signals] {
    int signal = 0;
    sigwait(&signals, &signal);
    server.stop();
  });
  server.listen_after_bind();
  // The server ended by itself (it should not): let the watcher go too.
  pthread_kill(watcher.native_handle(), SIGTERM);
  watcher.join();
  return 0;
}
