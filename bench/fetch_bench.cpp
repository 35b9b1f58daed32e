// Small pages fetched one after another from a local keep-alive server:
// through TimedFetch (the session's kept easy and multi handles, polled on
// the calling thread with the host pumped in between) and through one bare
// libcurl easy handle reused for every page. Prints both times and their
// ratio; the target is TimedFetch within 1.1x of the bare handle. A bare
// handle sending the request lines PageFetcher sends shows what the longer
// request alone costs (the server reads it). The TimedFetch and bare loops
// are also registered as Google Benchmark cases (per page); given
// --benchmark_filter, only those run.
//
// The process (client and page server threads) is held to the processor it
// starts on, so each request hands over to the server and back on one core.
// Unpinned, the figures hang on where the scheduler happens to put the
// server thread: a wake-up across cores in this VM costs about 50 us, more
// than a whole request on one core, and which loop gets it changes from run
// to run (ratios from 1.2 to 3.8 were seen). --unpinned runs without it.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "text/host.hpp"
#include "web/page_fetcher.hpp"
#include "web/timed_fetch.hpp"
#include "web/web_session.hpp"

namespace {

constexpr int kPages = 250;
constexpr int kRounds = 41;

// A keep-alive server on 127.0.0.1 that answers every request with the same
// 512-byte page in one write, as servers do with small pages. (One that wrote
// the head and the body apart would make the figures hang on whether the
// client happened to wake between the two writes.)
class PageServer {
 public:
  PageServer() {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listen_, 64) != 0 ||
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      std::perror("fetch_bench: page server");
      std::exit(1);
    }
    port_ = ntohs(address.sin_port);
    accepting_ = std::thread([this] { AcceptLoop(); });
  }
  ~PageServer() {
    stopping_ = true;
    ::shutdown(listen_, SHUT_RDWR);  // ends the blocked accept
    accepting_.join();
    {
      std::lock_guard lock(mutex_);
      for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
    }
    for (std::thread& t : serving_) t.join();
    for (int fd : connections_) ::close(fd);
    ::close(listen_);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/page"; }

 private:
  void AcceptLoop() {
    while (!stopping_) {
      const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR) continue;
        return;
      }
      int one = 1;  // one page per round trip, no delayed-ACK stalls
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::lock_guard lock(mutex_);
      connections_.push_back(fd);
      serving_.emplace_back([this, fd] { Serve(fd); });
    }
  }
  // Requests are GETs: a head and no body.
  void Serve(int fd) {
    const std::string reply =
        "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 512\r\n\r\n" +
        std::string(512, 'x');
    std::string pending;
    char chunk[4096];
    for (;;) {
      std::size_t headEnd;
      while ((headEnd = pending.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return;
        pending.append(chunk, static_cast<std::size_t>(n));
      }
      pending.erase(0, headEnd + 4);
      if (::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) !=
          static_cast<ssize_t>(reply.size())) {
        return;
      }
    }
  }

  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread accepting_;
  std::mutex mutex_;
  std::vector<int> connections_;
  std::vector<std::thread> serving_;
};

size_t Collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

class BareHandle {
 public:
  // sameRequest: the request lines PageFetcher sends for this page (agent,
  // Accept, Referer, Accept-Language), so the server reads the same bytes.
  explicit BareHandle(const std::string& url, bool sameRequest = false) : easy_(curl_easy_init()) {
    curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, &body_);
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    if (sameRequest) {
      curl_easy_setopt(easy_, CURLOPT_USERAGENT, xl::kAgent);
      for (const std::string& line :
           {"Accept: " + std::string(xl::kAcceptTypes), "Referer: " + url,
            std::string("Accept-Language: zh-cn"), std::string("Expect:"),
            std::string("Content-Type:"), std::string("Content-Length:")}) {
        headers_ = curl_slist_append(headers_, line.c_str());
      }
      curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
    }
  }
  ~BareHandle() {
    curl_easy_cleanup(easy_);
    curl_slist_free_all(headers_);
  }
  std::size_t Fetch() {
    body_.clear();
    curl_easy_perform(easy_);
    return body_.size();
  }

 private:
  CURL* easy_;
  curl_slist* headers_ = nullptr;
  std::string body_;
};

struct Fixture {
  PageServer server;
  xl::WebSession session;
  xl::EventHost host;  // headless: no events to pump
  BareHandle bare{server.Url()};
  BareHandle bareSame{server.Url(), true};
  xl::FetchRequest request{.address = server.Url()};

  std::size_t Timed() { return xl::TimedFetch(session, host, request).size(); }

  // The same exchange driven blocking through the request block.
  std::size_t OnThisThread() {
    xl::MemoryBlock block;
    block.WriteTextValue(xl::kRequestMarker);
    block.WriteTextValue(request.address);
    for (int i = 0; i < 6; ++i) block.WriteTextValue("");
    xl::PageFetcher(session, &block);
    block.SeekToStart();
    block.ReadTextValue();
    block.ReadTextValue();
    return block.ReadBytesValue().size();
  }
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

// Wall and calling-thread processor time of kPages fetches, in ms.
struct Took {
  double wall = 0;
  double cpu = 0;
};

double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

template <typename F>
Took MillisecondsFor(F&& fetch) {
  const auto start = std::chrono::steady_clock::now();
  const double cpuStart = ThreadCpuMs();
  std::size_t bytes = 0;
  for (int i = 0; i < kPages; ++i) bytes += fetch();
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  if (bytes != std::size_t{kPages} * 512) std::fprintf(stderr, "short pages: %zu bytes\n", bytes);
  return {took.count(), ThreadCpuMs() - cpuStart};
}

void BM_TimedFetch(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) benchmark::DoNotOptimize(f.Timed());
}
BENCHMARK(BM_TimedFetch)->Unit(benchmark::kMicrosecond);

void BM_BareReusedHandle(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) benchmark::DoNotOptimize(f.bare.Fetch());
}
BENCHMARK(BM_BareReusedHandle)->Unit(benchmark::kMicrosecond);

void BM_BareSameRequestLines(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) benchmark::DoNotOptimize(f.bareSame.Fetch());
}
BENCHMARK(BM_BareSameRequestLines)->Unit(benchmark::kMicrosecond);

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void PrintSummary() {
  Fixture& f = Shared();
  f.Timed();  // warm up: connections open, caches filled
  f.bare.Fetch();
  f.bareSame.Fetch();
  f.OnThisThread();
  // The loops take turns within each round, in an order that changes from
  // round to round, so neighbouring measurements see the same machine load;
  // the ratios are taken within a round and their median is reported, which
  // a burst of load elsewhere on the machine does not move.
  std::vector<double> wallBare, wallSame, wallDirect, cpuBare, cpuSame;
  std::vector<double> bestTimed, bestBare;
  for (int round = 0; round < kRounds; ++round) {
    Took timed, bare, same, direct;
    const auto runTimed = [&] { timed = MillisecondsFor([&] { return f.Timed(); }); };
    const auto runBare = [&] { bare = MillisecondsFor([&] { return f.bare.Fetch(); }); };
    const auto runSame = [&] { same = MillisecondsFor([&] { return f.bareSame.Fetch(); }); };
    const auto runDirect = [&] { direct = MillisecondsFor([&] { return f.OnThisThread(); }); };
    if (round % 2 == 0) {
      runTimed(), runBare(), runSame(), runDirect();
    } else {
      runDirect(), runSame(), runBare(), runTimed();
    }
    wallBare.push_back(timed.wall / bare.wall);
    wallSame.push_back(timed.wall / same.wall);
    wallDirect.push_back(direct.wall / bare.wall);
    cpuBare.push_back(timed.cpu / bare.cpu);
    cpuSame.push_back(timed.cpu / same.cpu);
    bestTimed.push_back(timed.wall);
    bestBare.push_back(bare.wall);
  }
  const double timedBest = *std::min_element(bestTimed.begin(), bestTimed.end());
  const double bareBest = *std::min_element(bestBare.begin(), bestBare.end());
  std::printf("%d pages per round, %d rounds\n", kPages, kRounds);
  std::printf("  best round:  TimedFetch %.1f ms, bare reused handle %.1f ms\n", timedBest,
              bareBest);
  std::printf("  TimedFetch / bare reused handle, median of rounds: wall %.2f, cpu %.2f\n",
              Median(wallBare), Median(cpuBare));
  // The bare handle sending the same request lines: what TimedFetch adds
  // apart from the longer request the server has to read.
  std::printf("  TimedFetch / bare handle with the same request lines: wall %.2f, cpu %.2f\n",
              Median(wallSame), Median(cpuSame));
  std::printf("  PageFetcher on the calling thread / bare reused handle: wall %.2f\n",
              Median(wallDirect));
  std::printf("  target: TimedFetch / bare reused handle <= 1.10\n");
  std::fflush(stdout);
}

// Holds the calling thread, and every thread it starts later, to the
// processor it runs on now.
void PinToThisProcessor() {
  const int cpu = sched_getcpu();
  cpu_set_t set;
  CPU_ZERO(&set);
  if (cpu >= 0) CPU_SET(cpu, &set);
  if (cpu < 0 || sched_setaffinity(0, sizeof set, &set) != 0) {
    std::perror("fetch_bench: pinning to one processor");
    return;
  }
  std::printf("pinned to processor %d (--unpinned to run without)\n", cpu);
}

}  // namespace

int main(int argc, char** argv) {
  bool filtered = false;
  bool pinned = true;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--unpinned") {
      pinned = false;
      continue;
    }
    filtered = filtered || arg.rfind("--benchmark_filter", 0) == 0;
    rest.push_back(argv[i]);
  }
  argc = static_cast<int>(rest.size());
  argv = rest.data();
  if (pinned) PinToThisProcessor();  // before the page server's threads start
  if (!filtered) PrintSummary();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
