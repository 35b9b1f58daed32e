// The publish journal's cost per article, beside the run-log save it joins:
//   - Begin before the POST and Finish after it (two appends of one record);
//   - the log save after the article, for scale (a small history);
//   - the compaction at the end of a run of 1000 articles;
//   - reconciling a journal of 1000 articles with the log at start.
// Target: the journal adds well under the cost of one loopback request per
// article (bench/run_bench.sh shows the whole-run figure).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/progress_log.hpp"
#include "engine/publish_journal.hpp"
#include "text/paths.hpp"
#include "text/text.hpp"

namespace {

using xl::ProgressLog;
using xl::PublishJournal;
using xl::Text;

Text Address(int i) {
  return "http://www.example.com/news/2026/12/" + std::to_string(i) + ".html";
}

// A throw-away run directory with User/.
class RunDirectory {
 public:
  RunDirectory() {
    std::string dir = (std::filesystem::temp_directory_path() / "xl-bench-XXXXXX").string();
    if (::mkdtemp(dir.data()) != nullptr) path_ = dir;
    std::filesystem::create_directory(path_ / "User");
  }
  ~RunDirectory() { std::filesystem::remove_all(path_); }
  bool Ok() const { return !path_.empty(); }
  Text Journal() const { return xl::GbkName(path_ / "User" / "publish.journal"); }
  Text Log() const { return xl::JoinPath(xl::GbkName(path_), "日志.log"); }

 private:
  std::filesystem::path path_;
};

void BM_JournalPerArticle(benchmark::State& state) {
  RunDirectory dir;
  PublishJournal journal(dir.Journal());
  int i = 0;
  for (auto _ : state) {
    const Text address = Address(i++);
    if (!journal.Begin(address) || !journal.Finish(address, true)) {
      state.SkipWithError("journal write failed");
    }
    // A run compacts at its end; keep the file the size of a long run.
    if (i % 1000 == 0) journal.Compact();
  }
}
BENCHMARK(BM_JournalPerArticle)->Unit(benchmark::kMicrosecond)->Iterations(20000);

void BM_LogSavePerArticle(benchmark::State& state) {
  RunDirectory dir;
  ProgressLog log(dir.Log());
  int i = 0;
  for (auto _ : state) {
    const Text address = Address(i++);
    log.Append("采集页面地址 " + address + "\r\n发布内容中  \r\n发布成功 \r\n");
    log.Append(xl::PublishedLogLine(address));
    if (!log.Save()) state.SkipWithError("save failed");
  }
}
BENCHMARK(BM_LogSavePerArticle)->Unit(benchmark::kMicrosecond)->Iterations(20000);

void BM_CompactAfterRun(benchmark::State& state) {
  RunDirectory dir;
  PublishJournal journal(dir.Journal());
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < 1000; ++i) {
      journal.Begin(Address(i));
      journal.Finish(Address(i), true);
    }
    state.ResumeTiming();
    if (!journal.Compact()) state.SkipWithError("compaction failed");
  }
}
BENCHMARK(BM_CompactAfterRun)->Unit(benchmark::kMicrosecond)->Iterations(50);

void BM_ReconcileAtStart(benchmark::State& state) {
  RunDirectory dir;
  {
    PublishJournal journal(dir.Journal());
    for (int i = 0; i < 1000; ++i) {
      journal.Begin(Address(i));
      journal.Finish(Address(i), true);
    }
  }
  ProgressLog log("");
  for (int i = 0; i < 1000; ++i) log.Append(xl::PublishedLogLine(Address(i)));
  for (auto _ : state) {
    PublishJournal journal(dir.Journal());
    benchmark::DoNotOptimize(journal.Reconcile(log, false));
  }
}
BENCHMARK(BM_ReconcileAtStart)->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace

BENCHMARK_MAIN();
