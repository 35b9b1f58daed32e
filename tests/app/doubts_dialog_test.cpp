// The window "未确定的发布" over a real main window: the doubts a run left in
// the publish journal, as a screen reader hears the rows, released or marked
// published one by one, and refused while the journal is not the window's to
// change.
#include <gtk/gtk.h>
#include <httplib.h>
#include <wx/timer.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <thread>

#include "app_fixture.hpp"
#include "engine/run_dir_lock.hpp"
#include "gtk_shown.hpp"
#include "text/paths.hpp"
#include "text/stream.hpp"
#include "widgets/accessible_name.hpp"
#include "widgets/layout_fit.hpp"
#include "widgets/wx_text.hpp"

namespace xl::testing {
namespace {

namespace fs = std::filesystem;

std::string U8(const char8_t* text) {
  return reinterpret_cast<const char*>(text);
}

// The rows of a report list as its accessible list names them.
std::vector<std::string> RowsHeard(wxListCtrl* list) {
  std::vector<std::string> rows;
  for (wxWindow* child : list->GetChildren()) {
    if (!child->AcceptsFocus()) continue;
    AtkObject* area = gtk_widget_get_accessible(child->GetConnectWidget());
    for (int i = 0, n = atk_object_get_n_accessible_children(area); i < n; ++i) {
      AtkObject* row = atk_object_ref_accessible_child(area, i);
      rows.emplace_back(row ? atk_object_get_name(row) : "(none)");
      if (row) g_object_unref(row);
    }
  }
  return rows;
}

void Click(wxButton* button) {
  wxCommandEvent click(wxEVT_BUTTON, button->GetId());
  click.SetEventObject(button);
  button->ProcessWindowEvent(click);
}

void SelectRows(wxListCtrl* list, const std::vector<long>& rows) {
  for (long row = 0; row < list->GetItemCount(); ++row) {
    list->SetItemState(row, 0, wxLIST_STATE_SELECTED);
  }
  for (long row : rows) list->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
}

// The login of the task below waits until released; its list page has no
// article.
class HangingBackEnd {
 public:
  HangingBackEnd() {
    server_.Post("/login", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock<std::mutex> lock(mutex_);
      released_.wait_for(lock, std::chrono::seconds(20), [this] { return release_; });
      res.set_content("login OK", "text/html");
    });
    server_.Get("/list", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<p>nothing</p>", "text/html");
    });
    // One request a connection: stopping never waits for an idle one.
    server_.set_keep_alive_max_count(1);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~HangingBackEnd() {
    Release();
    server_.stop();
    thread_.join();
  }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void Release() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      release_ = true;
    }
    released_.notify_all();
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable released_;
  bool release_ = false;
};

class DoubtsTest : public AppTest {
 protected:
  // Addresses in the order the run began them.
  const Text waiting_ = "http://127.0.0.1/a/新闻1.html";
  const Text sending_ = "http://127.0.0.1/a/2.html";
  const Text partly_ = "http://127.0.0.1/a/3.html";

  void SetUp() override {
    AppTest::SetUp();
    // Times are shown in local time: a zone of its own, not UTC.
    const char* tz = std::getenv("TZ");
    oldTz_ = tz ? std::optional<std::string>(tz) : std::nullopt;
    setenv("TZ", "CST-8", 1);
    tzset();
  }
  void TearDown() override {
    AppTest::TearDown();
    if (oldTz_) {
      setenv("TZ", oldTz_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

  // What runs ended during three POSTs leave: one still waiting to be sent,
  // one being sent, one after 120 of its 300 bytes went out; the last two an
  // hour after the first.
  void WriteDoubts() {
    const Text file = state_->journal.FileName();
    {
      PublishJournal first(file, [] { return std::int64_t{1700000000}; });
      ASSERT_TRUE(first.Begin(waiting_));
    }
    PublishJournal later(file, [] { return std::int64_t{1700003600}; });
    ASSERT_TRUE(later.Begin(sending_));
    ASSERT_TRUE(later.Sending(sending_));
    ASSERT_TRUE(later.Begin(partly_));
    ASSERT_TRUE(later.Sending(partly_));
    ASSERT_TRUE(later.Doubt(partly_, 120, 300));
  }

  // The main window on a run directory with those doubts and a history.
  void OpenWithDoubts() {
    WriteDefaultBranding();
    CreateDatabase();
    WriteRunLog("开始采集  1\r\n任务完成\r\n");
    WriteDoubts();
    ASSERT_NE(Open(), nullptr);
  }

  // Opens the window the way the user does, from the task list's pop-up.
  DoubtsDialog* OpenFromTaskList() {
    window_->popupMenu = [this](wxMenu& menu, const wxPoint&) {
      for (wxMenuItem* item : menu.GetMenuItems()) {
        shownMenu_.push_back(item->IsSeparator() ? wxString("-") : item->GetItemLabelText());
      }
      wxCommandEvent choice(wxEVT_MENU,
                            menu.FindItemByPosition(menu.GetMenuItemCount() - 1)->GetId());
      choice.SetEventObject(window_->超级列表框1);
      window_->超级列表框1->ProcessWindowEvent(choice);
    };
    const wxPoint onScreen = window_->超级列表框1->ClientToScreen(wxPoint(20, 20));
    wxContextMenuEvent rightClick(wxEVT_CONTEXT_MENU, window_->超级列表框1->GetId(), onScreen);
    rightClick.SetEventObject(window_->超级列表框1);
    window_->超级列表框1->ProcessWindowEvent(rightClick);
    Pump(20);
    DoubtsDialog* dialog = window_->doubtsDialog;
    if (dialog) {
      dialog->ask = [this](wxWindow*, const wxString& text, const wxString&, const wxString&) {
        asked_.push_back(text);
        return answer_;
      };
    }
    return dialog;
  }

  std::vector<Text> DoubtsOnFile() const {
    PublishJournal journal(state_->journal.FileName());
    EXPECT_TRUE(journal.Load()) << journal.LoadError();
    return journal.Doubts();
  }

  Text BoxText() const { return FromWx(window_->编辑框1->GetValue()); }

  std::optional<std::string> oldTz_;
  std::vector<wxString> shownMenu_;
  std::vector<wxString> asked_;
  bool answer_ = true;
};

TEST_F(DoubtsTest, ListsEachDoubtWithItsTimeAndStageAsAReaderHearsThem) {
  OpenWithDoubts();
  DoubtsDialog* dialog = OpenFromTaskList();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(shownMenu_, (std::vector<wxString>{L"开始任务", L"添加任务", L"修改任务", L"删除任务",
                                               "-", L"未确定的发布…"}));
  EXPECT_EQ(window_->任务菜单.GetMenuItemCount(), 4u);  // the form's menu stays as it is

  EXPECT_EQ(dialog->GetTitle(), L"未确定的发布");
  EXPECT_EQ(AccessibleRole(dialog), "dialog");
  EXPECT_EQ(AccessibleName(dialog->发布列表), L"未确定的发布");
  EXPECT_EQ(
      RowsHeard(dialog->发布列表),
      (std::vector<std::string>{
          U8(u8"2023-11-15 06:13:20  http://127.0.0.1/a/新闻1.html  "
             u8"尚未发送（等待发送时中断），网站没有收到"),
          U8(u8"2023-11-15 07:13:20  http://127.0.0.1/a/2.html  开始发送后中断，发送了多少不明"),
          U8(u8"2023-11-15 07:13:20  http://127.0.0.1/a/3.html  "
             u8"已发送 120 / 300 字节，未收到回应"),
      }));
  EXPECT_EQ(DoubtTimeText(0), L"未知");
  const std::vector<wxString> drawn = DrawnLabels(dialog);
  EXPECT_NE(std::find(drawn.begin(), drawn.end(), L"共 3 篇文章的发布结果未确定。"), drawn.end());

  // The buttons act on the selected rows: none at first.
  const std::vector<std::pair<wxButton*, const wchar_t*>> buttons = {
      {dialog->重新发布按钮, L"重新发布"},
      {dialog->标为已发布按钮, L"标为已发布"},
      {dialog->关闭按钮, L"关闭"}};
  for (const auto& [button, label] : buttons) {
    EXPECT_EQ(DrawnButtonLabel(button), label);
    EXPECT_EQ(AccessibleName(button), label);
  }
  EXPECT_FALSE(dialog->重新发布按钮->IsEnabled());
  EXPECT_FALSE(dialog->标为已发布按钮->IsEnabled());
  // A reader's choice of a row is a selection like a click's.
  AtkObject* area = nullptr;
  for (wxWindow* child : dialog->发布列表->GetChildren()) {
    if (child->AcceptsFocus()) area = gtk_widget_get_accessible(child->GetConnectWidget());
  }
  ASSERT_TRUE(area && ATK_IS_SELECTION(area));
  ASSERT_TRUE(atk_selection_add_selection(ATK_SELECTION(area), 1));
  EXPECT_TRUE(dialog->重新发布按钮->IsEnabled());
  EXPECT_TRUE(dialog->标为已发布按钮->IsEnabled());
  SelectRows(dialog->发布列表, {});
  EXPECT_FALSE(dialog->重新发布按钮->IsEnabled());

  Pump(30);
  for (const wxString& problem : LayoutProblems(dialog)) ADD_FAILURE() << problem;

  // The progress box's pop-up reaches the same window, listed afresh.
  window_->popupRecordMenu = [this](wxMenu& menu, const wxPoint&) {
    ASSERT_EQ(menu.GetMenuItemCount(), 1u);
    EXPECT_EQ(menu.FindItemByPosition(0)->GetItemLabelText(), L"未确定的发布…");
    wxCommandEvent choice(wxEVT_MENU, menu.FindItemByPosition(0)->GetId());
    choice.SetEventObject(window_->编辑框1);
    window_->编辑框1->ProcessWindowEvent(choice);
  };
  const wxPoint onScreen = window_->编辑框1->ClientToScreen(wxPoint(30, 30));
  wxContextMenuEvent rightClick(wxEVT_CONTEXT_MENU, window_->编辑框1->GetId(), onScreen);
  rightClick.SetEventObject(window_->编辑框1);
  window_->编辑框1->ProcessWindowEvent(rightClick);
  EXPECT_EQ(window_->doubtsDialog.get(), dialog);
  int dialogs = 0;
  for (wxWindow* w : wxTopLevelWindows) dialogs += dynamic_cast<DoubtsDialog*>(w) != nullptr;
  EXPECT_EQ(dialogs, 1);

  Click(dialog->关闭按钮);
  EXPECT_TRUE(PumpUntil([this] { return !window_->doubtsDialog; }));
  EXPECT_TRUE(messages_.empty());
}

TEST_F(DoubtsTest, ReleasingAsksFirstAndLeavesTheOthers) {
  OpenWithDoubts();
  const Text history = BoxText();
  DoubtsDialog* dialog = OpenFromTaskList();
  ASSERT_NE(dialog, nullptr);
  SelectRows(dialog->发布列表, {0});
  answer_ = false;
  Click(dialog->重新发布按钮);
  ASSERT_EQ(asked_.size(), 1u);
  EXPECT_NE(asked_[0].Find(L"发布两次"), wxNOT_FOUND) << asked_[0];
  EXPECT_EQ(dialog->Addresses(), (std::vector<Text>{waiting_, sending_, partly_}));

  answer_ = true;
  Click(dialog->重新发布按钮);
  EXPECT_EQ(asked_.size(), 2u);
  EXPECT_EQ(dialog->Addresses(), (std::vector<Text>{sending_, partly_}));
  EXPECT_EQ(RowsHeard(dialog->发布列表).size(), 2u);
  EXPECT_EQ(DoubtsOnFile(), (std::vector<Text>{sending_, partly_}));
  EXPECT_FALSE(state_->journal.InDoubt(waiting_));  // the next run posts it
  EXPECT_EQ(BoxText(), history);
  EXPECT_EQ(ReadRunLog(), history);
  EXPECT_TRUE(messages_.empty());
}

TEST_F(DoubtsTest, MarkingWritesThePublishedLinesToTheBoxAndTheLog) {
  OpenWithDoubts();
  const Text history = BoxText();
  DoubtsDialog* dialog = OpenFromTaskList();
  ASSERT_NE(dialog, nullptr);
  SelectRows(dialog->发布列表, {1, 2});
  Click(dialog->标为已发布按钮);
  EXPECT_TRUE(asked_.empty());
  const Text expected = history + PublishedLogLine(sending_) + PublishedLogLine(partly_);
  EXPECT_EQ(BoxText(), expected);
  // The box drew the new lines, not only holds them.
  EXPECT_EQ(window_->编辑框1->GetLineCount(),
            static_cast<std::size_t>(std::count(expected.begin(), expected.end(), '\n')) + 1);
  EXPECT_EQ(ReadRunLog(), expected);
  EXPECT_TRUE(state_->log.IsPublished(partly_));
  EXPECT_EQ(dialog->Addresses(), (std::vector<Text>{waiting_}));
  EXPECT_EQ(DoubtsOnFile(), (std::vector<Text>{waiting_}));
  const std::vector<wxString> drawn = DrawnLabels(dialog);
  EXPECT_NE(std::find(drawn.begin(), drawn.end(), L"共 1 篇文章的发布结果未确定。"), drawn.end());

  SelectRows(dialog->发布列表, {0});
  Click(dialog->标为已发布按钮);
  EXPECT_TRUE(dialog->Addresses().empty());
  EXPECT_TRUE(DoubtsOnFile().empty());
  const std::vector<wxString> after = DrawnLabels(dialog);
  EXPECT_NE(std::find(after.begin(), after.end(), L"没有未确定的发布。"), after.end());
  EXPECT_FALSE(dialog->标为已发布按钮->IsEnabled());
  EXPECT_TRUE(messages_.empty());
}

// While the journal is not the window's to change, both changes say why and
// the list stays what the file holds.
TEST_F(DoubtsTest, ChangesAreRefusedWithTheReasonWhileTheJournalIsNotTheirs) {
  HangingBackEnd backEnd;
  WriteDefaultBranding();
  CreateDatabase();
  TaskRecord task;
  task.zjName = "挂起的登陆";
  task.zjUrl = backEnd.Base() + "/list";
  task.zjcharset = "utf-8";
  task.zjUrlStart = "href=\"";
  task.zjUrlEnd = "\"";
  task.zjposta = backEnd.Base() + "/login";
  task.zjpostb = "user=demo";
  task.zjokb = "OK";
  task.zjposturl = backEnd.Base() + "/publish";
  task.zjcharsetB = "utf-8";
  task.zjtime = "0";
  AddTaskRow(task);
  WriteRunLog("开始采集  1\r\n任务完成\r\n");
  WriteDoubts();
  ASSERT_NE(Open(), nullptr);
  DoubtsDialog* dialog = OpenFromTaskList();
  ASSERT_NE(dialog, nullptr);
  const std::vector<Text> all = {waiting_, sending_, partly_};

  struct Case {
    const char* name;
    // Runs tryBoth with the journal not the window's; undoes that after.
    std::function<void(const std::function<void()>& tryBoth)> around;
    std::vector<std::wstring> says;  // what each change's message starts with
    std::vector<std::wstring> ends;  // and what it ends with
    bool lineKept;  // the published line stays in the history (saved before the journal)
  };
  std::optional<RunDirLock> other;
  const std::wstring otherProgram =
      L"这个运行目录正在被另一个程序使用：命令行运行程序 xinglan-cli run（进程号 " +
      std::to_wstring(::getpid()) + L"）";
  const fs::path journalPath = OsPath(state_->journal.FileName());
  const std::vector<Case> cases = {
      {"a run is going",
       [&](const std::function<void()>& tryBoth) {
         FocusRow(0);
         wxTimer timer;
         timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
           EXPECT_TRUE(window_->Runner().Running());
           tryBoth();
           backEnd.Release();
         });
         timer.StartOnce(200);
         ClickTool(1);
       },
       {L"任务正在运行中，发布记录正由它使用，现在不能重新发布。",
        L"任务正在运行中，发布记录正由它使用，现在不能标为已发布。"},
       {L"请先停止任务，待任务结束后再试。", L"请先停止任务，待任务结束后再试。"},
       false},
      {"another program holds the run directory",
       [&](const std::function<void()>& tryBoth) {
         other.emplace();
         ASSERT_EQ(other->Acquire(state_->runDir, RunDirLock::Holder::kRun),
                   RunDirLock::Outcome::kHeld);
         tryBoth();
         other.reset();
       },
       {L"现在不能重新发布：" + otherProgram, L"现在不能标为已发布：" + otherProgram},
       {L"请先关闭它。", L"请先关闭它。"},
       false},
      {"the journal cannot be written",
       [&](const std::function<void()>& tryBoth) {
         const Bytes kept = ReadWholeFile(state_->journal.FileName());
         fs::remove(journalPath);
         fs::create_directory(journalPath);
         tryBoth();
         fs::remove(journalPath);
         ASSERT_TRUE(WriteWholeFile(state_->journal.FileName(), {kept}));
       },
       {L"无法重新发布：", L"无法标为已发布："},
       {L"这是一个目录", L"这是一个目录"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    messages_.clear();
    asked_.clear();
    const Text history = BoxText();
    c.around([&] {
      SelectRows(dialog->发布列表, {1});
      Click(dialog->重新发布按钮);
      SelectRows(dialog->发布列表, {1});
      Click(dialog->标为已发布按钮);
    });
    ASSERT_EQ(messages_.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_TRUE(messages_[i].text.StartsWith(c.says[i])) << messages_[i].text;
      EXPECT_TRUE(messages_[i].text.EndsWith(c.ends[i])) << messages_[i].text;
      EXPECT_EQ(messages_[i].title, L"信息：");
    }
    EXPECT_EQ(dialog->Addresses(), all);
    EXPECT_EQ(DoubtsOnFile(), all);
    EXPECT_EQ(state_->journal.Doubts(), all);
    const bool lineAdded =
        BoxText().find(PublishedLogLine(sending_), history.size()) != std::string::npos;
    EXPECT_EQ(lineAdded, c.lineKept) << BoxText();
  }
  // Once the journal is the window's again, the change goes through.
  SelectRows(dialog->发布列表, {1});
  Click(dialog->标为已发布按钮);
  EXPECT_EQ(DoubtsOnFile(), (std::vector<Text>{waiting_, partly_}));
}

TEST_F(DoubtsTest, AJournalThatCannotBeReadSaysWhyAndListsNothing) {
  WriteDefaultBranding();
  CreateDatabase();
  fs::create_directories(OsPath(state_->journal.FileName()));
  ASSERT_NE(Open(), nullptr);
  messages_.clear();  // start-up said it too
  DoubtsDialog* dialog = OpenFromTaskList();
  ASSERT_NE(dialog, nullptr);
  EXPECT_FALSE(dialog->发布列表->IsShown());
  EXPECT_FALSE(dialog->重新发布按钮->IsEnabled());
  EXPECT_FALSE(dialog->标为已发布按钮->IsEnabled());
  const std::vector<wxString> drawn = DrawnLabels(dialog->状态标签);
  ASSERT_EQ(drawn.size(), 1u);
  wxString shown = drawn[0];
  shown.Replace("\n", "");  // wrapped to the window's width
  EXPECT_TRUE(shown.StartsWith(L"发布记录无法读取，不知道哪些文章的发布结果未知：")) << shown;
  EXPECT_NE(shown.Find(L"这是一个目录"), wxNOT_FOUND) << shown;
  EXPECT_EQ(shown.Find(L"没有未确定的发布"), wxNOT_FOUND) << shown;
  Pump(30);
  for (const wxString& problem : LayoutProblems(dialog)) ADD_FAILURE() << problem;
  EXPECT_TRUE(messages_.empty());
}

// Without the task database the history is never read: marking would save
// the published lines over it, so it is refused; the list is still there.
TEST_F(DoubtsTest, AHistoryNeverReadIsNotMarkedOver) {
  WriteDefaultBranding();
  const std::string history = "开始采集  1\r\n任务完成\r\n";
  WriteRunLog(history);
  WriteDoubts();
  ASSERT_NE(Open(), nullptr);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].text, L"连接数据库失败！");
  messages_.clear();
  DoubtsDialog* dialog = OpenFromTaskList();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->Addresses(), (std::vector<Text>{waiting_, sending_, partly_}));
  SelectRows(dialog->发布列表, {0});
  Click(dialog->标为已发布按钮);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].text, L"运行记录没有读入，现在不能标为已发布。");
  EXPECT_EQ(ReadRunLog(), history);
  EXPECT_EQ(DoubtsOnFile(), (std::vector<Text>{waiting_, sending_, partly_}));
}

// The question before a release is what the user gets: an alert with the
// question, whose two buttons say what they do.
TEST_F(DoubtsTest, TheQuestionBeforeAReleaseNamesBothChoices) {
  WriteDefaultBranding();
  ASSERT_NE(Open(), nullptr);
  for (const wxString& press : {wxString(L"重新发布"), wxString(L"取消")}) {
    SCOPED_TRACE(press.utf8_string());
    std::vector<wxString> labels;
    std::string role;
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
      for (wxWindow* w : wxTopLevelWindows) {
        auto* question = dynamic_cast<wxDialog*>(w);
        if (!question || !question->IsModal()) continue;
        role = AccessibleRole(question);
        for (wxWindow* button : ButtonsIn(question)) {
          labels.push_back(DrawnButtonLabel(button));
          if (labels.back() == press) Click(static_cast<wxButton*>(button));
        }
      }
    });
    timer.StartOnce(100);
    const bool yes =
        DefaultQuestionSeam()(window_, L"确定要重新发布吗？", L"重新发布", L"重新发布");
    EXPECT_EQ(yes, press == L"重新发布");
    std::sort(labels.begin(), labels.end());
    EXPECT_EQ(labels, (std::vector<wxString>{L"取消", L"重新发布"}));  // sorted
    EXPECT_EQ(role, "alert");
  }
}

}  // namespace
}  // namespace xl::testing
