// Small pages fetched one after another from a local keep-alive server:
// through TimedFetch (the session's kept easy and multi handles, polled on
// the calling thread with the host pumped in between) and through one bare
// libcurl easy handle reused for every page. Prints both times and their
// ratio; the target is TimedFetch within 1.1x of the bare handle. A bare
// handle sending the request lines PageFetcher sends shows what the longer
// request alone costs (the server reads it). The TimedFetch and bare loops
// are also registered as Google Benchmark cases (per page); given
// --benchmark_filter, only those run.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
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

class PageServer {
 public:
  PageServer() {
    server_.set_keep_alive_max_count(1000000);
    server_.set_tcp_nodelay(true);  // one page per round trip, no delayed-ACK stalls
    server_.Get("/page", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(512, 'x'), "text/html");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~PageServer() {
    server_.stop();
    thread_.join();
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/page"; }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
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
           {std::string("Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, "
                        "application/x-shockwave-flash, application/vnd.ms-excel, "
                        "application/vnd.ms-powerpoint, application/msword, */*"),
            "Referer: " + url, std::string("Accept-Language: zh-cn"), std::string("Expect:"),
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

}  // namespace

int main(int argc, char** argv) {
  bool filtered = false;
  for (int i = 1; i < argc; ++i) {
    filtered = filtered || std::string(argv[i]).rfind("--benchmark_filter", 0) == 0;
  }
  if (!filtered) PrintSummary();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
