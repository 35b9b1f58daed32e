// The per-article costs that grow with the run history:
//   - the already-published test with 1,000,000 published lines in the text;
//   - the run-log write after an article with a 100 MB history.
// Target for both: well under 1 ms per article. The plain search over the
// whole text (what the index replaces) is measured alongside for scale.
// And what a run reads per article besides its pages: the task's tag rows and
// the tag type in cif.ini, read afresh against kept until the files change.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "engine/progress_log.hpp"
#include "store/task_store.hpp"
#include "text/ini.hpp"
#include "text/paths.hpp"
#include "text/stream.hpp"
#include "text/text.hpp"

namespace {

using xl::ProgressLog;
using xl::Text;

constexpr int kPublishedLines = 1000000;
constexpr std::size_t kHistoryBytes = std::size_t{100} * 1024 * 1024;

Text Address(int i) {
  return "http://www.example.com/news/2026/12/" + std::to_string(i) + ".html";
}

// An article's worth of progress lines.
Text ArticleLines(int i) {
  const Text address = Address(i);
  return "采集页面地址 " + address + "\r\n发布内容中  \r\n发布成功 \r\n采集页面地址： " + address +
         "采集并发布成功\r\n";
}

// History of n published articles (about 190 bytes each).
Text History(int n) {
  Text text;
  text.reserve(static_cast<std::size_t>(n) * 200);
  for (int i = 0; i < n; ++i) text += ArticleLines(i);
  return text;
}

// A log holding 1,000,000 published articles (about 190 MB of text).
class PublishedHistory : public benchmark::Fixture {
 public:
  void SetUp(const benchmark::State&) override { log.Replace(History(kPublishedLines)); }
  void TearDown(const benchmark::State&) override { log.Replace(""); }
  ProgressLog log{""};
};

BENCHMARK_DEFINE_F(PublishedHistory, IsPublishedHit)(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(log.IsPublished(Address(i)));
    i = (i + 7919) % kPublishedLines;
  }
  state.counters["history_MB"] = static_cast<double>(log.WholeText().size()) / (1024 * 1024);
}
BENCHMARK_REGISTER_F(PublishedHistory, IsPublishedHit)->Iterations(200000);

BENCHMARK_DEFINE_F(PublishedHistory, IsPublishedMiss)(benchmark::State& state) {
  int i = kPublishedLines;
  for (auto _ : state) benchmark::DoNotOptimize(log.IsPublished(Address(i++)));
}
BENCHMARK_REGISTER_F(PublishedHistory, IsPublishedMiss)->Iterations(200000);

// Appending one article's lines to the history and indexing them.
BENCHMARK_DEFINE_F(PublishedHistory, AppendArticle)(benchmark::State& state) {
  int i = 2 * kPublishedLines;
  for (auto _ : state) log.Append(ArticleLines(i++));
}
BENCHMARK_REGISTER_F(PublishedHistory, AppendArticle)->Iterations(100000);

// The same question answered by searching the whole text, as a plain box would.
BENCHMARK_DEFINE_F(PublishedHistory, PlainSearchMiss)(benchmark::State& state) {
  const Text line = "采集页面地址： " + Address(kPublishedLines + 1) + "采集并发布成功";
  for (auto _ : state) benchmark::DoNotOptimize(xl::Find(log.WholeText(), line));
}
BENCHMARK_REGISTER_F(PublishedHistory, PlainSearchMiss)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// After every article: append its lines and save the log, 100 MB behind it.
void BM_SaveAfterArticle(benchmark::State& state) {
  std::string dir = (std::filesystem::temp_directory_path() / "xl-bench-XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr) {
    state.SkipWithError("no temporary directory");
    return;
  }
  const Text file = xl::JoinPath(xl::GbkName(dir), "日志.log");
  Text history = History(static_cast<int>(kHistoryBytes / 190));
  history.resize(kHistoryBytes - kHistoryBytes % 2, 'x');
  history += "\r\n";
  if (!xl::WriteWholeFile(file, {history})) {
    state.SkipWithError("cannot write the history");
    return;
  }
  ProgressLog log(file);
  log.Load();
  int i = 0;
  for (auto _ : state) {
    log.Append(ArticleLines(10000000 + i++));
    if (!log.Save()) state.SkipWithError("save failed");
  }
  state.counters["history_MB"] = static_cast<double>(log.WholeText().size()) / (1024 * 1024);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SaveAfterArticle)->Unit(benchmark::kMicrosecond)->Iterations(2000);

// For scale: what a whole rewrite of the 100 MB history costs.
void BM_RewriteWholeLog(benchmark::State& state) {
  std::string dir = (std::filesystem::temp_directory_path() / "xl-bench-XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr) {
    state.SkipWithError("no temporary directory");
    return;
  }
  const Text file = xl::JoinPath(xl::GbkName(dir), "日志.log");
  const Text history(kHistoryBytes, 'x');
  for (auto _ : state) xl::WriteWholeFile(file, {history});
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_RewriteWholeLog)->Unit(benchmark::kMillisecond)->Iterations(3);

// A run directory with the demo task's five tags and a cif.ini entry.
class TagRows : public benchmark::Fixture {
 public:
  void SetUp(const benchmark::State& state) override {
    std::string dir = (std::filesystem::temp_directory_path() / "xl-bench-XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) return;
    dir_ = dir;
    const Text runDir = xl::GbkName(dir_);
    database_ = xl::JoinPath(xl::JoinPath(runDir, "User"), "MDB.mdb");
    ini_ = xl::JoinPath(runDir, "cif.ini");
    if (!xl::CreateTaskDatabase(database_) || !store_.Open(database_)) return;
    store_.Execute(xl::InsertTask(xl::TaskRecord{}));
    task_ = store_.LastInsertId();
    for (const char* name : {"标题", "作者", "内容", "来源", "阅读数"}) {
      xl::TagRecord tag;
      tag.zjbName = name;
      tag.zjbStartStr = "<span class=\"x\">";
      tag.zjbEndStr = "</span>";
      tag.zjbtxt = "假";
      store_.Execute(xl::InsertTag(task_, tag));
    }
    xl::WriteTagType(ini_, task_, "全部");
    // Stamps written moments ago are not trusted: let them settle, as the
    // files of a run directory are.
    if (state.range(0) != 0) std::this_thread::sleep_for(xl::FileWatch::kSettle);
  }
  void TearDown(const benchmark::State&) override {
    store_.Open("");
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

 protected:
  std::filesystem::path dir_;
  Text database_, ini_, task_;
  xl::TaskStore store_;
};

BENCHMARK_DEFINE_F(TagRows, ReadEveryArticle)(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(store_.QueryTags(xl::TagsOfTask(task_)));
    benchmark::DoNotOptimize(xl::ReadTagType(ini_, task_));
  }
}
BENCHMARK_REGISTER_F(TagRows, ReadEveryArticle)
    ->Arg(0)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(5000);

BENCHMARK_DEFINE_F(TagRows, KeptUntilChanged)(benchmark::State& state) {
  xl::IniFileCache ini(ini_);
  for (auto _ : state) {
    benchmark::DoNotOptimize(store_.Generation());
    benchmark::DoNotOptimize(xl::ReadTagType(ini, task_));
  }
}
BENCHMARK_REGISTER_F(TagRows, KeptUntilChanged)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(5000);

}  // namespace

BENCHMARK_MAIN();
