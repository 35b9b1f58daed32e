// The address scan on list pages of 2,500 to 20,000 distinct addresses (each
// link twice, as list pages often carry a picture link and a title link).
// Prints the time per page and how it grows: 2.0 per doubling is linear.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "cpu_time_reporter.hpp"
#include "engine/text_work.hpp"

namespace {

std::string ListPage(int addresses) {
  std::string page = "<html><body><ul>\r\n";
  for (int i = 0; i < addresses; ++i) {
    const std::string address = "/news/2024/" + std::to_string(100000 + i * 7) + ".html";
    page += "<li><a href=\"" + address + "\"><img src=\"/p.jpg\"></a>";
    page += "<a href=\"" + address + "\">\xD0\xC2\xCE\xC5</a></li>\r\n";
  }
  return page + "</ul></body></html>\r\n";
}

void BM_ExtractAddresses(benchmark::State& state) {
  const std::string page = ListPage(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(xl::ExtractAddresses(page, "href=\"", "\""));
}
BENCHMARK(BM_ExtractAddresses)
    ->Arg(2500)
    ->Arg(5000)
    ->Arg(10000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  xl::bench::CpuTimeReporter reporter;
  if (!xl::bench::RunBenchmarks(argc, argv, reporter)) return 1;

  std::printf("\nExtractAddresses, CPU time per list page (target: <= 20 ms for 20,000):\n");
  xl::bench::PrintGrowth(reporter, "BM_ExtractAddresses/", {2500, 5000, 10000, 20000}, "addresses",
                         2);
  return 0;
}
