// The task database: an import's writes (one task and its tags in one
// transaction), the cost that `xinglan-cli import` of a large file pays.
// 20,000 tags should stay well under a second.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "store/task_store.hpp"

namespace {

namespace fs = std::filesystem;

void BM_ImportTags(benchmark::State& state) {
  std::string pattern = (fs::temp_directory_path() / "xl_store_bench_XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    state.SkipWithError("no temporary directory");
    return;
  }
  const fs::path dir = pattern;
  xl::TaskRecord task;
  task.zjName = "大任务";
  xl::TagRecord tag;
  tag.zjbStartStr = "<div class=\"t\">";
  tag.zjbEndStr = "</div>";
  tag.zjbtxt = "真";
  tag.zjbtxta = "4";
  tag.zjbtxt4 = "一\r\n二\r\n三";
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string database = (dir / ("MDB" + std::to_string(round++) + ".mdb")).string();
    xl::CreateTaskDatabase(database);
    xl::TaskStore store;
    store.Open(database);
    state.ResumeTiming();

    bool ok = store.Begin() && store.Execute(xl::InsertTask(task));
    const xl::Text id = store.LastInsertId();
    for (int i = 0; ok && i < state.range(0); ++i) {
      tag.zjbName = "标签" + std::to_string(i);
      ok = store.Execute(xl::InsertTag(id, tag)) &&
           store.Execute(xl::UpdateCustomText(store.LastInsertId(), tag));
    }
    ok = ok && store.Commit();
    if (!ok) state.SkipWithError(store.LastError().c_str());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  std::error_code error;
  fs::remove_all(dir, error);
}
BENCHMARK(BM_ImportTags)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
