// The whole-run tests' loopback site: a source site and a publishing back
// end on one cpp-httplib server, a server that never answers, and the
// fixture with the usual task over them.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "run_fixture.hpp"
#include "text/encoding.hpp"
#include "text/paths.hpp"
#include "text/stream.hpp"

namespace xl::run_test {

inline std::string U8(std::u8string_view text) {
  return std::string(text.begin(), text.end());
}

inline const Text kRule = Text(50, '-') + "\r\n";

inline Text PublishedLine(std::string_view address) {
  return "采集页面地址： " + Text(address) + "采集并发布成功\r\n";
}

inline int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// application/x-www-form-urlencoded as a receiving form reads it.
inline std::string FormDecode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 &&
               HexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

inline std::map<std::string, std::string> ParseForm(std::string_view body) {
  std::map<std::string, std::string> form;
  while (!body.empty()) {
    const std::size_t amp = body.find('&');
    const std::string_view pair = body.substr(0, amp);
    const std::size_t eq = pair.find('=');
    form[FormDecode(pair.substr(0, eq))] =
        eq == std::string_view::npos ? "" : FormDecode(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    body.remove_prefix(amp + 1);
  }
  return form;
}

// A source site and a publishing back end on one loopback server.
//   POST /login    sets the session cookie when the body is right
//   POST /publish  needs the cookie, records the form, answers the marker
//   GET  anything  else: the page set for that path
class Site {
 public:
  struct Publish {
    std::string target;  // path and query as sent
    std::string body;
    std::map<std::string, std::string> form;
    std::map<std::string, std::string> query;
    bool hadCookie = false;
    std::string note;                                 // what onPublish gave
    std::multimap<std::string, std::string> headers;  // as received
  };
  // Every request the server saw, with the header lines that carry secrets.
  struct Seen {
    std::string method, target, authorization, referer;
  };

  Site() {
    server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
      std::lock_guard lock(mutex_);
      seen_.push_back({req.method, req.target, req.get_header_value("Authorization"),
                       req.get_header_value("Referer")});
      return httplib::Server::HandlerResponse::Unhandled;
    });
    // Sends the request on to redirectTo: 307 keeps the body, 302 makes it a GET.
    server_.Post("/moved", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      res.set_redirect(redirectTo, redirectStatus);
    });
    server_.Post("/login", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      ++logins_;
      if (req.body == loginBody) {
        res.set_header("Set-Cookie", "sid=s3cret; Path=/");
        res.set_content(Answer("<html>登录成功，欢迎</html>"), "text/html");
      } else {
        res.set_content(Answer("<html>密码错误</html>"), "text/html");
      }
    });
    server_.Post("/publish", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      Publish p;
      p.target = req.target;
      p.body = req.body;
      p.form = ParseForm(req.body);
      const std::size_t q = req.target.find('?');
      if (q != std::string::npos) p.query = ParseForm(std::string_view(req.target).substr(q + 1));
      p.hadCookie = req.get_header_value("Cookie").find("sid=s3cret") != std::string::npos;
      p.headers.insert(req.headers.begin(), req.headers.end());
      if (onPublish) p.note = onPublish();
      const bool ok = p.hadCookie && p.form["title"] != rejectedTitle;
      published.push_back(std::move(p));
      if (!publishAnswer.empty()) {
        res.status = publishStatus;
        res.set_content(publishAnswer, "text/html");
        return;
      }
      res.set_content(Answer(ok ? "<p>发布成功</p>" : "<p>请先登录</p>"), "text/html");
    });
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      // Outside the lock, so answers late together as a distant site's do.
      std::this_thread::sleep_for(std::chrono::milliseconds(getDelayMs.load()));
      std::lock_guard lock(mutex_);
      const auto it = pages_.find(req.path);
      // Pages under /private/ only for a logged-in session.
      const bool refused = req.path.starts_with("/private/") &&
                           req.get_header_value("Cookie").find("sid=s3cret") == std::string::npos;
      if (it == pages_.end() || refused) {
        res.status = 404;
        return;
      }
      res.set_content(it->second, "text/html");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~Site() {
    server_.stop();
    thread_.join();
  }

  Text Url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + Text(path);
  }
  // A page given as GBK text, served in the source encoding.
  void SetPage(const std::string& path, const Text& gbk) {
    std::lock_guard lock(mutex_);
    pages_[path] = utf8Source ? GbkTextToUtf8(gbk) : gbk;
  }
  void SetRawPage(const std::string& path, const std::string& bytes) {
    std::lock_guard lock(mutex_);
    pages_[path] = bytes;
  }
  std::vector<Publish> Published() {
    std::lock_guard lock(mutex_);
    return published;
  }
  std::vector<Seen> Requests() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

  bool utf8Source = false;
  bool utf8Back = false;
  std::string loginBody = "user=admin&pass=secret";
  std::string rejectedTitle = "坏";
  // When set, /publish answers this body (bytes as they are) with publishStatus.
  std::string publishAnswer;
  int publishStatus = 200;
  std::string redirectTo;  // where /moved sends a request
  int redirectStatus = 307;
  // Every page answers this late: a site far enough away that the run
  // fetches ahead (it does not for answers quicker than a thread hand-off).
  std::atomic<int> getDelayMs{0};
  // On the server's thread, before the answer; kept as the post's note.
  std::function<std::string()> onPublish;
  int Logins() {
    std::lock_guard lock(mutex_);
    return logins_;
  }

 private:
  std::string Answer(const Text& gbk) const { return utf8Back ? GbkTextToUtf8(gbk) : gbk; }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::map<std::string, std::string> pages_;
  std::vector<Publish> published;
  std::vector<Seen> seen_;
  int logins_ = 0;
};

// Accepts connections (the kernel does) but never answers.
class SilentServer {
 public:
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 8);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~SilentServer() { ::close(fd_); }
  Text Url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + Text(path);
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

inline TagRecord CustomTag(const char* name, const char* kind) {
  TagRecord tag;
  tag.zjbName = name;
  tag.zjbtxt = "真";
  tag.zjbtxta = kind;
  return tag;
}

// The text without the inserted " KW" bytes.
inline Text WithoutKeywords(const Text& text) {
  Text out;
  for (char c : text) {
    if (c != ' ' && c != 'K' && c != 'W') out += c;
  }
  return out;
}

inline Text Article(const Text& title, const Text& body) {
  return "<html><h1>" + title + "</h1><div class=\"c\">" + body + "</div></html>";
}

class TaskRunTest : public RunDirTest {
 protected:
  TaskRecord BaseTask() const {
    TaskRecord t;
    t.zjName = "测试任务";
    t.zjUrl = site_.Url("/list1.html");
    t.zjcharset = site_.utf8Source ? "utf-8" : "gb2312";
    t.zjUrlStart = "<a href=\"";
    t.zjUrlEnd = "\"";
    t.zjprefix = site_.Url("");
    t.zjposturl = site_.Url("/publish");
    t.zjpost = "title=[标签:标题]&body=[标签:内容]";
    t.zjcharsetB = site_.utf8Back ? "utf-8" : "gb2312";
    t.zjposta = site_.Url("/login");
    t.zjpostb = "user=admin&pass=secret";
    t.zjokb = "登录成功";
    t.zjoka = "发布成功";
    t.zjtime = "0";
    t.zjkeywordsc = "1";
    return t;
  }
  // The usual task: title and body cut from every article.
  Text AddStandardTask(TaskRecord task) {
    const Text id = AddTask(task);
    AddTag(id, CutTag("标题", "<h1>", "</h1>"));
    AddTag(id, CutTag("内容", "<div class=\"c\">", "</div>"));
    return id;
  }
  void SetList(const std::string& path, const std::vector<Text>& links) {
    Text page = "<html><ul>";
    for (const Text& link : links) page += "<li><a href=\"" + link + "\">x</a></li>";
    site_.SetPage(path, page + "</ul></html>");
  }
  std::string ToBack(const Text& gbk) const { return site_.utf8Back ? GbkTextToUtf8(gbk) : gbk; }
  Text LogFile() const { return ReadWholeFile(state_->LogPath()); }
  Text JournalFile() const { return JoinPath(JoinPath(GbkName(dir_), "User"), "publish.journal"); }

  Site site_;
};

// A port of 127.0.0.1 where nothing listens: a request to it is refused.
inline int ClosedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace xl::run_test
