// What the whole-run tests share: a real task database in a temporary run
// directory, the program's process state over it, and a host that records
// what the run reports. The loopback sites differ from test to test and are
// the tests' own.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "engine/process_state.hpp"
#include "engine/task_runner.hpp"
#include "text/paths.hpp"

namespace xl::run_test {

class RecordingHost : public RunHost {
 public:
  void ProgressAppended(const Text& line) override {
    progress += line;
    if (onProgress) onProgress(line);
  }
  void AppendReturned(const Text& text) override { returned += text; }
  void RecordFailed(const Text& line) override { recordFailed += line; }
  void SetStatus(const Text& text) override { status = text; }
  bool StopRequested() const override { return stop; }
  void ClearStop() override { stop = false; }
  void ProcessEvents() override {
    if (onEvents) onEvents();
  }

  Text progress, returned, status, recordFailed;
  bool stop = false;
  std::function<void(const Text&)> onProgress;
  std::function<void()> onEvents;
};

// A tag cutting its text from between start and end.
inline TagRecord CutTag(const char* name, const char* start, const char* end) {
  TagRecord tag;
  tag.zjbName = name;
  tag.zjbStartStr = start;
  tag.zjbEndStr = end;
  tag.zjbtxt = "假";
  return tag;
}

class RunDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "xl-run-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    NewProcess();
  }
  void TearDown() override {
    runner_.reset();
    state_.reset();
    std::filesystem::remove_all(dir_);
  }

  // A fresh program start over the same run directory: the log is loaded
  // back into the progress text, as start-up does.
  void NewProcess() {
    runner_.reset();
    state_.reset();
    state_ = std::make_unique<ProcessState>(GbkName(dir_));
    if (!std::filesystem::exists(OsPath(state_->DatabasePath()))) {
      ASSERT_TRUE(CreateTaskDatabase(state_->DatabasePath()));
    }
    ASSERT_TRUE(state_->store.Open(state_->DatabasePath()));
    state_->log.Load();
    ASSERT_TRUE(state_->journal.Reconcile(state_->log, true)) << state_->journal.LastError();
    host_ = RecordingHost();
    runner_ = std::make_unique<TaskRunner>(MakeEngineServices(*state_, host_));
  }

  Text AddTask(const TaskRecord& task) {
    EXPECT_TRUE(state_->store.Execute(InsertTask(task)));
    return state_->store.LastInsertId();
  }
  void AddTag(const Text& task, const TagRecord& tag) {
    EXPECT_TRUE(state_->store.Execute(InsertTag(task, tag)));
    const Text number = state_->store.LastInsertId();
    EXPECT_TRUE(state_->store.Execute(UpdateCustomText(number, tag)));
  }

  std::filesystem::path dir_;
  RecordingHost host_;
  std::unique_ptr<ProcessState> state_;
  std::unique_ptr<TaskRunner> runner_;
};

}  // namespace xl::run_test
