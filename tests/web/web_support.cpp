/*
 * Loopback test servers and helpers for the web tests. RawServer accepts connections on its own
 * thread and serves each one on a thread of its own. Its handler chooses per request the bytes to
 * send, a delay, or a hang, reset or close. Every thread shares requests_, fds_ and the counters
 * under mutex_. The destructor sets stopping_ and shuts sockets down so blocked calls return
 * before joining. HttpServer runs an httplib server on a background thread. FetchThrough runs one
 * BlockRequest through PageFetcher or TimedFetch and gives back the same BlockReply shape.
 */
#include "web_support.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "web/timed_fetch.hpp"

namespace xl::test {

namespace {

int ListenOnLoopback(int* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
    ::close(fd);
    return -1;
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  *port = ntohs(addr.sin_port);
  return fd;
}

// Lowercases a copy to match the header in any case. The leading "\r\n" means only a header at
// line start counts. 17 is the length of "\r\ncontent-length:", and strtoul skips the spaces after
// the colon. With no such header the result is 0, so no body is read.
std::size_t ContentLength(const std::string& head) {
  std::string lower = head;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::size_t at = lower.find("\r\ncontent-length:");
  if (at == std::string::npos) return 0;
  return std::strtoul(lower.c_str() + at + 17, nullptr, 10);
}

}  // namespace

// The listening socket exists before the accept thread starts, so Url() works right after
// construction.
RawServer::RawServer(Handler handler) : handler_(std::move(handler)) {
  listenFd_ = ListenOnLoopback(&port_);
  acceptThread_ = std::thread([this] { AcceptLoop(); });
}

// stopping_ is set and client sockets are shut down under the lock, which wakes Serve threads
// blocked in recv. notify_all ends delays in WaitUnlessStopped. Shutting down the listener makes
// accept4 fail so AcceptLoop returns. threads_ is joined only after that, once nothing appends to
// it.
RawServer::~RawServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
  }
  stopCv_.notify_all();
  ::shutdown(listenFd_, SHUT_RDWR);
  acceptThread_.join();
  ::close(listenFd_);
  for (std::thread& t : threads_) t.join();
}

std::string RawServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

// Returns a copy, so callers can iterate while Serve threads keep appending.
std::vector<RawRequest> RawServer::Requests() {
  std::lock_guard lock(mutex_);
  return requests_;
}

int RawServer::Connections() {
  std::lock_guard lock(mutex_);
  return connections_;
}

// The caller must hold mutex_. A peek returning 0 means the client closed. Data waiting, or -1
// with nothing to read yet, both count as open.
int RawServer::OpenLocked() const {
  int open = 0;
  for (int fd : fds_) {
    char byte;
    // 0: the client's end is waiting to be read, so it has closed.
    if (::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) != 0) ++open;
  }
  return open;
}

int RawServer::OpenNow() {
  std::lock_guard lock(mutex_);
  return OpenLocked();
}

int RawServer::MostOpenAtOnce() {
  std::lock_guard lock(mutex_);
  return mostOpen_;
}

void RawServer::AcceptLoop() {
  for (;;) {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    std::lock_guard lock(mutex_);
    // Checking stopping_ and pushing fd under the same lock means the destructor either shuts this
    // fd down or AcceptLoop closes it.
    if (fd < 0 || stopping_) {
      if (fd >= 0) ::close(fd);
      return;
    }
    fds_.push_back(fd);
    mostOpen_ = std::max(mostOpen_, OpenLocked());
    const int number = ++connections_;
    threads_.emplace_back([this, fd, number] { Serve(fd, number); });
  }
}

// Returns true after the full delay, or false as soon as the destructor sets stopping_.
bool RawServer::WaitUnlessStopped(std::chrono::milliseconds ms) {
  std::unique_lock lock(mutex_);
  return !stopCv_.wait_for(lock, ms, [this] { return stopping_; });
}

// Serves successive requests on one kept-alive connection. Bytes past one request stay in buffer
// for the next.
void RawServer::Serve(int fd, int number) {
  std::string buffer;
  char chunk[65536];
  bool open = true;
  while (open) {
    std::size_t headEnd;
    while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) {
        open = false;
        break;
      }
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
    if (!open) break;
    RawRequest request;
    request.connection = number;
    request.arrived = std::chrono::steady_clock::now();
    request.head = buffer.substr(0, headEnd + 4);
    const std::size_t length = ContentLength(request.head);
    while (buffer.size() < headEnd + 4 + length) {
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) {
        open = false;
        break;
      }
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
    // A body cut short by the peer closing is kept as far as it arrived. The handler still runs,
    // then the loop ends because open is false.
    request.body = buffer.substr(headEnd + 4, length);
    buffer.erase(0, headEnd + 4 + length);
    {
      std::lock_guard lock(mutex_);
      // The request is recorded before the handler runs, so tests polling Requests() also see
      // requests that hang.
      requests_.push_back(request);
    }
    const RawAnswer answer = handler_(request);
    // A delay cut short by the destructor ends the connection without sending anything.
    if (answer.delay.count() > 0 && !WaitUnlessStopped(answer.delay)) break;
    if (answer.kind == RawAnswer::kHang) {
      // A hang sends nothing and only drains input until the client closes or the destructor shuts
      // the socket down.
      while (::recv(fd, chunk, sizeof chunk, 0) > 0) {
      }
      break;
    }
    if (answer.kind == RawAnswer::kReset) {
      // SO_LINGER with a zero timeout makes close() reset the connection instead of closing it
      // normally.
      const linger hard{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
      break;
    }
    if (answer.kind == RawAnswer::kClose) break;
    std::size_t sent = 0;
    while (sent < answer.bytes.size()) {
      const ssize_t n =
          ::send(fd, answer.bytes.data() + sent, answer.bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    // Closing after the bytes is what ends a response that has no Content-Length.
    if (answer.closeAfter) break;
  }
  std::lock_guard lock(mutex_);
  // fd leaves fds_ under the lock before close, so the destructor never shuts down a descriptor
  // number the kernel has reused.
  std::erase(fds_, fd);
  ::close(fd);
}

std::string HttpResponse(const std::string& body, const std::string& status,
                         const std::string& extraHeaders) {
  // HttpResponse("page /a") with status "200 OK" gives "HTTP/1.1 200 OK\r\nContent-Length:
  // 7\r\n\r\npage /a". Each extra header must end with "\r\n".
  return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
         extraHeaders + "\r\n" + body;
}

HttpServer::HttpServer(std::unique_ptr<httplib::Server> server)
    : server_(server ? std::move(server) : std::make_unique<httplib::Server>()) {}

void HttpServer::Start() {
  // Idle kept-alive connections close after one second. Start returns only once is_running(), so a
  // request made right after it cannot race the listener.
  server_->set_keep_alive_timeout(1);
  server_->set_tcp_nodelay(true);
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

HttpServer::~HttpServer() {
  // stop() makes listen_after_bind return, which lets the join finish.
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string HttpServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "xl-web-XXXXXX").string();
  // mkdtemp replaces XXXXXX in place inside pattern's buffer. On failure path_ stays empty and the
  // destructor removes nothing.
  path_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
}

TempDir::~TempDir() {
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

void WriteRequest(MemoryBlock& block, const BlockRequest& r, const std::string& marker) {
  // The marker comes first, then seven fields in this fixed order, which sets the layout written
  // into the block.
  block.WriteTextValue(marker);
  for (const std::string* field :
       {&r.address, &r.verb, &r.proxy, &r.userName, &r.password, &r.headers, &r.body}) {
    block.WriteTextValue(*field);
  }
}

std::string DriverName(Driver driver) {
  return driver == Driver::kPageFetcher ? "PageFetcher" : "TimedFetch";
}

BlockReply FetchThrough(Driver driver, WebSession& session, const BlockRequest& request,
                        bool* result) {
  // On the PageFetcher path the request goes into a block, the fetch puts its reply in that block,
  // and ReadReplyBlock reads it back.
  if (driver == Driver::kPageFetcher) {
    MemoryBlock block;
    WriteRequest(block, request);
    const bool ok = PageFetcher(session, &block);
    if (result) *result = ok;
    return ReadReplyBlock(block);
  }
  CountingHost host;
  BlockReply reply;
  reply.body = TimedFetch(session, host,
                          {.address = request.address,
                           .verb = request.verb,
                           .proxy = request.proxy,
                           .userName = request.userName,
                           .password = request.password,
                           .headers = request.headers,
                           .body = request.body},
                          &reply.header);
  // Success on the TimedFetch path means a non-empty header. A failure that returns the 1024-space
  // header still gets the marker as status.
  if (!reply.header.empty()) reply.status = kReplyMarker;
  if (result) *result = !reply.header.empty();
  return reply;
}

std::string UnusedAddress() {
  int port = 0;
  // The port is freed straight away, so connecting to it is refused, as the reasons test expects.
  const int fd = ListenOnLoopback(&port);
  ::close(fd);
  return "http://127.0.0.1:" + std::to_string(port) + "/";
}

}  // namespace xl::test
