// Loopback servers and small fixtures shared by the web tests.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "text/host.hpp"
#include "text/stream.hpp"
#include "web/page_fetcher.hpp"
#include "web/web_session.hpp"

namespace xl::test {

// One request exactly as its bytes arrived.
struct RawRequest {
  std::string head;    // request line and header lines, up to and with the empty line
  std::string body;    // Content-Length bytes after the head
  int connection = 0;  // 1-based number of the connection it came on
  std::chrono::steady_clock::time_point arrived{};  // when its head was complete
};

// What the raw server does with a request.
struct RawAnswer {
  enum Kind { kReply, kHang, kReset, kClose } kind = kReply;
  std::string bytes{};                // sent as they are (kReply)
  std::chrono::milliseconds delay{};  // before answering
  bool closeAfter = false;            // end the connection after the reply
};

// A socket server on 127.0.0.1 (port 0) that records the exact request bytes
// and answers through a handler; keeps connections alive between requests.
class RawServer {
 public:
  using Handler = std::function<RawAnswer(const RawRequest&)>;
  explicit RawServer(Handler handler);
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  int Port() const { return port_; }
  std::string Url(const std::string& path = "/") const;
  std::vector<RawRequest> Requests();
  int Connections();
  // Connections open now, and the most that were open at once (counted at
  // each accept; a connection the client has closed counts no more, even
  // when its end has not been read yet).
  int OpenNow();
  int MostOpenAtOnce();

 private:
  void AcceptLoop();
  void Serve(int fd, int number);
  bool WaitUnlessStopped(std::chrono::milliseconds ms);

  Handler handler_;
  int listenFd_ = -1;
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable stopCv_;
  bool stopping_ = false;
  std::vector<int> fds_;
  std::vector<std::thread> threads_;
  std::vector<RawRequest> requests_;
  int connections_ = 0;
  int mostOpen_ = 0;
  int OpenLocked() const;
  std::thread acceptThread_;
};

// A canned HTTP/1.1 response with Content-Length.
std::string HttpResponse(const std::string& body, const std::string& status = "200 OK",
                         const std::string& extraHeaders = "");

// A cpp-httplib server (plain or TLS) running on its own thread, 127.0.0.1.
class HttpServer {
 public:
  explicit HttpServer(std::unique_ptr<httplib::Server> server = nullptr);
  ~HttpServer();
  httplib::Server& Server() { return *server_; }
  void Start();  // after the handlers are set
  int Port() const { return port_; }
  std::string Url(const std::string& path = "/") const;

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
};

// A fresh directory under the system's temporary folder, removed afterwards.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// Counts ProcessEvents and runs an optional action inside it.
class CountingHost : public EventHost {
 public:
  void ProcessEvents() override {
    ++calls;
    if (onEvents) onEvents();
  }
  int calls = 0;
  std::function<void()> onEvents;
};

// The request block of an exchange.
struct BlockRequest {
  std::string address{}, verb{}, proxy{}, userName{}, password{}, headers{}, body{};
};
void WriteRequest(MemoryBlock& block, const BlockRequest& r, const std::string& marker = "Velmora");

// What runs an exchange: PageFetcher on a request block, on the calling
// thread, or TimedFetch, which polls it while pumping its host's events.
enum class Driver { kPageFetcher, kTimedFetch };
std::string DriverName(Driver driver);
// One exchange through driver, read back as PageFetcher's reply block: for
// TimedFetch, its header text and body, with the status "Velmora_OK" when it
// handed back a header text. result: whether a reply was written.
BlockReply FetchThrough(Driver driver, WebSession& session, const BlockRequest& request,
                        bool* result = nullptr);

// An address on a port where nothing listens (bound, then closed).
std::string UnusedAddress();

}  // namespace xl::test
