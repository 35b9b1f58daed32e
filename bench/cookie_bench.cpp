// Loading the cookie file (User/cookies.txt) of 37,500 to 300,000 lines, as
// the session does at start-up: read, parse, cap, and note what is on disk.
// Prints the time per load and how it grows: 2.0 per doubling is linear.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "cpu_time_reporter.hpp"
#include "text/stream.hpp"
#include "web/web_session.hpp"

namespace {

constexpr std::int64_t kFarFuture = 4102444800;  // 2100-01-01

// Ten cookies a site, sites without end: what years of collecting leave.
std::string CookieFile(int lines) {
  std::string text = "# Netscape HTTP Cookie File\n";
  for (int i = 0; i < lines; ++i) {
    const std::string site = "site" + std::to_string(i / 10) + ".example.com";
    text += (i % 2 ? "." + site + "\tTRUE\t/\tFALSE\t" : site + "\tFALSE\t/news\tFALSE\t") +
            std::to_string(kFarFuture) + "\tcookie" + std::to_string(i % 10) + "\t" +
            std::string(24, 'a' + i % 26) + "\n";
  }
  return text;
}

// Every line one site's: the per-site cap at work on each line.
std::string OneSiteFile(int lines) {
  std::string text;
  for (int i = 0; i < lines; ++i) {
    text += "www.example.com\tFALSE\t/\tFALSE\t" + std::to_string(kFarFuture) + "\tc" +
            std::to_string(i) + "\tvalue\n";
  }
  return text;
}

template <std::string (*Make)(int)>
void BM_LoadCookieFile(benchmark::State& state) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("cookie_bench." + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "cookies.txt").string();
  xl::WriteWholeFile(file, {Make(static_cast<int>(state.range(0)))});
  for (auto _ : state) {
    xl::WebSession session(file);
    benchmark::DoNotOptimize(&session);
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK_TEMPLATE(BM_LoadCookieFile, CookieFile)
    ->Arg(37500)
    ->Arg(75000)
    ->Arg(150000)
    ->Arg(300000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_LoadCookieFile, OneSiteFile)->Arg(300000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  xl::bench::CpuTimeReporter reporter;
  if (!xl::bench::RunBenchmarks(argc, argv, reporter)) return 1;

  std::printf("\nCookie file load, CPU time (target: <= 1 s for 300,000 lines):\n");
  xl::bench::PrintGrowth(reporter, "BM_LoadCookieFile<CookieFile>/", {37500, 75000, 150000, 300000},
                         "lines", 1);
  const auto one = reporter.times.find("BM_LoadCookieFile<OneSiteFile>/300000");
  if (one != reporter.times.end()) {
    std::printf("  %6d lines of one site  %8.1f ms\n", 300000, one->second);
  }
  return 0;
}
