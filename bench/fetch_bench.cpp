// 1000 small pages fetched one after another from a local keep-alive server:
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
#include <string>
#include <thread>
#include <vector>

#include "text/host.hpp"
#include "web/page_fetcher.hpp"
#include "web/timed_fetch.hpp"
#include "web/web_session.hpp"

namespace {

constexpr int kPages = 1000;
constexpr int kRounds = 15;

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

template <typename F>
double MillisecondsFor(F&& fetch) {
  const auto start = std::chrono::steady_clock::now();
  std::size_t bytes = 0;
  for (int i = 0; i < kPages; ++i) bytes += fetch();
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  if (bytes != std::size_t{kPages} * 512) std::fprintf(stderr, "short pages: %zu bytes\n", bytes);
  return took.count();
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

void PrintSummary() {
  Fixture& f = Shared();
  f.Timed();  // warm up: connections open, caches filled
  f.bare.Fetch();
  f.bareSame.Fetch();
  std::vector<double> timed, bare, direct, same;
  for (int round = 0; round < kRounds; ++round) {
    timed.push_back(MillisecondsFor([&] { return f.Timed(); }));
    bare.push_back(MillisecondsFor([&] { return f.bare.Fetch(); }));
    direct.push_back(MillisecondsFor([&] { return f.OnThisThread(); }));
    same.push_back(MillisecondsFor([&] { return f.bareSame.Fetch(); }));
  }
  std::sort(same.begin(), same.end());
  std::sort(timed.begin(), timed.end());
  std::sort(bare.begin(), bare.end());
  std::sort(direct.begin(), direct.end());
  // Rounds alternate so both loops see the same machine load; the best round
  // is the least disturbed one, the median shows the spread.
  std::printf("%d pages per round, %d rounds each\n", kPages, kRounds);
  std::printf("  best:   TimedFetch %.1f ms, bare reused handle %.1f ms, ratio %.2f\n", timed[0],
              bare[0], timed[0] / bare[0]);
  const double t = timed[kRounds / 2], b = bare[kRounds / 2];
  std::printf("  median: TimedFetch %.1f ms, bare reused handle %.1f ms, ratio %.2f\n", t, b,
              t / b);
  std::printf("  PageFetcher on the calling thread, best: %.1f ms, ratio %.2f\n", direct[0],
              direct[0] / bare[0]);
  // What the longer request costs the server, apart from TimedFetch's own work.
  std::printf(
      "  bare handle sending the same request lines, best: %.1f ms; TimedFetch to it %.2f\n",
      same[0], timed[0] / same[0]);
  std::printf("  target: TimedFetch ratio <= 1.10\n");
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
