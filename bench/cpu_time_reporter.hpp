// Console output as usual, and each benchmark's CPU time per iteration kept
// for the summaries the bench programs print (CPU time, as other work on a
// shared machine inflates wall time unevenly).
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace xl::bench {

class CpuTimeReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        times[run.benchmark_name()] = run.GetAdjustedCPUTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;  // by benchmark name, in its time unit
};

// Runs the benchmarks the command line selects, reporting to reporter; false
// when the command line holds arguments the library does not know.
inline bool RunBenchmarks(int argc, char** argv, CpuTimeReporter& reporter) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return false;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return true;
}

// One line a size n, with the time of benchmark prefix + n (in ms, with
// `decimals` places) and, from the second size on, its ratio to the one
// before ("x2.00 for twice the lines": linear when the sizes double). Sizes
// that did not run are left out.
inline void PrintGrowth(const CpuTimeReporter& reporter, const std::string& prefix,
                        std::initializer_list<int> sizes, const char* what, int decimals) {
  double previous = 0;
  for (int n : sizes) {
    const auto it = reporter.times.find(prefix + std::to_string(n));
    if (it == reporter.times.end()) continue;
    std::printf("  %6d %s  %8.*f ms", n, what, decimals, it->second);
    if (previous > 0) std::printf("   x%.2f for twice the %s", it->second / previous, what);
    std::printf("\n");
    previous = it->second;
  }
}

}  // namespace xl::bench
