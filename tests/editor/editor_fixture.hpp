// A temporary run directory with an empty task database, a process state and
// the task editor opened on it (shown, not modal), with every message box and
// input box answered by the test.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "editor/task_editor.hpp"
#include "engine/process_state.hpp"

namespace xl::testing {

// Dispatches events until done() or the time is up; returns done().
bool PumpUntil(const std::function<bool()>& done, int ms = 5000);
void Pump(int ms = 30);

struct Shown {
  wxString text;
  wxString title;
  bool operator==(const Shown&) const = default;
};

// A cpp-httplib server on 127.0.0.1, port 0, on its own thread.
class LocalServer {
 public:
  LocalServer();
  ~LocalServer();
  httplib::Server& Server() { return server_; }
  void Start();
  Text Url(const std::string& path) const;

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

class EditorTest : public ::testing::Test {
 public:
  void SetUp() override;
  void TearDown() override;

  // Inserts a task (and its tags) directly; returns its id.
  Text AddTaskRow(const TaskRecord& task, const std::vector<TagRecord>& tags = {});
  std::vector<TaskRecord> Tasks();
  std::vector<TagRecord> Tags(const Text& taskId);

  // Opens the editor for the current task id ("-1": a new task).
  TaskEditor* Open(const Text& taskId = "-1");
  void CloseEditor();

  // The tag list row selected (or none, -1) as a click leaves it, then the
  // click's handler.
  void ClickTagRow(int row);

  std::filesystem::path dir_;
  std::filesystem::path oldDir_;
  std::unique_ptr<ProcessState> state_;
  TaskEditor* editor_ = nullptr;
  std::vector<Shown> messages_;
  std::deque<std::optional<wxString>> answers_;  // for the input box, in order
  std::vector<wxString> asked_;                  // titles of the input boxes shown
  int listLoads_ = 0;
  // Results of the tools are recorded in messages_ too, unless the real
  // result box is wanted.
  bool realResultBox_ = false;
  // Questions (确定 / 取消) asked, answered from confirmAnswers_ in order
  // (确定 when none is left), unless the real question box is wanted.
  std::vector<Shown> questions_;
  std::deque<bool> confirmAnswers_;
  bool realConfirm_ = false;
  std::vector<wxString> announced_;  // what was given to Announce, in order
  std::function<void()> onMessage_;
};

}  // namespace xl::testing
