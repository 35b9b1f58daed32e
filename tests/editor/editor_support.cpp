/*
 * Implements the editor test fixture and its loopback HTTP server. SetUp makes a temporary run
 * directory for each test, moves the working directory into it, and creates and opens a task
 * database through ProcessState. Open then builds a TaskEditor whose message, input, result,
 * confirm, announce and list-load seams record into the fixture's fields or answer from its queues
 * instead of showing windows. TearDown destroys the editor before dropping the state and restoring
 * the old working directory, and main hands the whole run to RunGuiTests.
 */
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/evtloop.h>

#include <chrono>

#include "editor_fixture.hpp"
#include "gui_test_main.hpp"
#include "text/paths.hpp"
#include "widgets/wx_text.hpp"

namespace xl::testing {
namespace fs = std::filesystem;

LocalServer::LocalServer() = default;

// stop ends the listen loop so the server thread can return; the join is skipped when Start never
// made a thread.
LocalServer::~LocalServer() {
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

void LocalServer::Start() {
  port_ = server_.bind_to_any_port("127.0.0.1");
  // Bound already: requests wait in the backlog until the loop runs.
  thread_ = std::thread([this] { server_.listen_after_bind(); });
}

Text LocalServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void EditorTest::SetUp() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // Parameterised test names contain '/', which is turned into '_' so the name is one path
  // element; the pid appended below keeps concurrent runs apart.
  std::string name = std::string(info->test_suite_name()) + "_" + info->name();
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  dir_ = fs::temp_directory_path() / ("xl_editor_" + name + "_" + std::to_string(::getpid()));
  fs::remove_all(dir_);
  fs::create_directories(dir_);
  oldDir_ = fs::current_path();
  // Tests run with the run directory as the working directory; TearDown restores oldDir_.
  fs::current_path(dir_);
  state_ = std::make_unique<ProcessState>(GbkName(dir_));
  ASSERT_TRUE(CreateTaskDatabase(state_->DatabasePath()));
  ASSERT_TRUE(state_->store.Open(state_->DatabasePath()));
}

void EditorTest::TearDown() {
  // The editor was built on *state_, so it is closed before the state is reset.
  CloseEditor();
  state_.reset();
  fs::current_path(oldDir_);
  fs::remove_all(dir_);
}

Text EditorTest::AddTaskRow(const TaskRecord& task, const std::vector<TagRecord>& tags) {
  TaskStore& store = state_->store;
  EXPECT_TRUE(store.Execute(InsertTask(task)));
  // The id is read right after the task insert, so every tag row below is tied to this task.
  const Text id = store.LastInsertId();
  for (const TagRecord& tag : tags) EXPECT_TRUE(store.Execute(InsertTag(id, tag)));
  return id;
}

std::vector<TaskRecord> EditorTest::Tasks() {
  return state_->store.QueryTasks(ListTasks());
}

std::vector<TagRecord> EditorTest::Tags(const Text& taskId) {
  return state_->store.QueryTags(TagsOfTask(taskId));
}

TaskEditor* EditorTest::Open(const Text& taskId) {
  state_->currentTaskId = taskId;
  TaskEditor::Seams seams;
  seams.message = [this](wxWindow*, const wxString& text, const wxString& title) {
    messages_.push_back({text, title});
    if (onMessage_) onMessage_();
  };
  seams.input = [this](wxWindow*, const wxString& title) -> std::optional<wxString> {
    asked_.push_back(title);
    // With no answer queued, the input box counts as cancelled; the title is recorded either way.
    if (answers_.empty()) return std::nullopt;
    std::optional<wxString> answer = answers_.front();
    answers_.pop_front();
    return answer;
  };
  if (!realResultBox_) {
    seams.result = [this](wxWindow*, std::string_view value, const wxString& title) {
      wxString text = ToWx(Text(value));
      // Result text has "\r\n" turned into "\n", so tests compare against wide strings such as
      // "采集到 3 个地址\n…".
      text.Replace("\r\n", "\n");
      messages_.push_back({text, title});
    };
  }
  if (!realConfirm_) {
    seams.confirm = [this](wxWindow*, const wxString& text, const wxString& title) {
      questions_.push_back({text, title});
      // An empty queue answers 确定 (true).
      if (confirmAnswers_.empty()) return true;
      const bool answer = confirmAnswers_.front();
      confirmAnswers_.pop_front();
      return answer;
    };
  }
  seams.announce = [this](wxWindow*, const wxString& text) { announced_.push_back(text); };
  // What the main window's task list load does to the process state.
  seams.loadTaskList = [this] {
    ++listLoads_;
    // Leaves lastListedTaskId at the id of the last task Tasks() returns.
    for (const TaskRecord& task : Tasks()) state_->lastListedTaskId = task.id;
  };
  seams.browsers = false;
  editor_ = new TaskEditor(nullptr, *state_, std::move(seams));
  editor_->Show();
  Pump(20);
  return editor_;
}

void EditorTest::CloseEditor() {
  if (!editor_) return;
  // Destroy only schedules deletion; the pump lets it happen before the next step.
  editor_->Destroy();
  editor_ = nullptr;
  Pump(10);
}

void EditorTest::ClickTagRow(int row) {
  wxListCtrl* list = editor_->采集内容页->超级列表框1;
  for (int i = 0; i < list->GetItemCount(); ++i) {
    // Only the row given is selected; -1 leaves every row unselected. ShowTag then runs as the
    // click's handler would.
    list->SetItemState(i, i == row ? wxLIST_STATE_SELECTED : 0, wxLIST_STATE_SELECTED);
  }
  editor_->采集内容页->ShowTag();
}

}  // namespace xl::testing

int main(int argc, char** argv) {
  return xl::testing::RunGuiTests(argc, argv);
}
