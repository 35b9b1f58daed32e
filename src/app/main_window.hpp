// The main window: toolbar, task list, the five tab pages and the status bar,
// with the start-up sequence, the task commands and the engine's window host.
//
// Everything runs on the window thread. A task run (TaskRunner) executes
// inside the "开始任务" handler; its waits pump wx events (WxRunHost), so every
// other handler here may run in the middle of a run. The members holding the
// controls keep the form's names.
#pragma once

#include <wx/button.h>
#include <wx/frame.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/notebook.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/toolbar.h>
#include <wx/weakref.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "app/doubts_dialog.hpp"
#include "app/log_view.hpp"
#include "app/wx_run_host.hpp"
#include "engine/process_state.hpp"
#include "engine/run_dir_lock.hpp"
#include "engine/task_runner.hpp"
#include "notice/notice_window.hpp"
#include "notice/update_window.hpp"
#include "store/branding.hpp"
#include "widgets/browser_box.hpp"
#include "widgets/integer_box.hpp"
#include "widgets/message_seam.hpp"
#include "widgets/text_box.hpp"

namespace xl {

class SchedulePage;

class MainWindow : public wxFrame {
 public:
  struct Options {
    bool browsers = true;  // false: labels in place of the web browser controls
  };

  MainWindow(ProcessState& state, MessageSeam message, Options options);
  MainWindow(ProcessState& state, MessageSeam message) : MainWindow(state, message, Options{}) {}
  ~MainWindow() override;

  // The start-up sequence: branding, task database, task list, run log. False
  // after the fatal branding error (already reported); the window must then
  // be destroyed without being shown.
  bool RunStartup();
  // The same with the branding record already read (empty: it could not be).
  bool RunStartup(const std::optional<BrandingRecord>& branding);

  // Toolbar dispatch by item index (0 and 8 are the separators).
  void OnToolbarIndex(int index);

  // The task list (ListTasks order) and the task commands.
  void LoadTaskList();
  void StartTask();
  void StopTask();
  void AddTask();
  void ModifyTask();
  void DeleteTask();
  void CheckForUpdate();
  void OpenHomePage();
  // Right click on the task list: pop up "任务菜单" at that point, with the
  // entry of the window "未确定的发布" below the task commands.
  void ShowTaskMenu(const wxPoint& where);
  // Right click in the progress box: pop up "记录菜单" at that point.
  void ShowRecordMenu(const wxPoint& where);
  // F10: "工具菜单", below the toolbar.
  void ShowCommandMenu();
  // The window "未确定的发布" (doubts_dialog.hpp): opened, or listed afresh
  // and brought to the front when it is open.
  void ShowDoubts();
  // Button "打开" of the page "后台登陆".
  void OpenBackEnd();

  // The progress box shows and edits the run history itself, so the user's
  // edits are the history at once (and in 日志.log at the next save). This
  // only makes sure the history has been loaded and is shown. Called before
  // a run starts and after every event pump during a run.
  void SyncProgressFromBox();
  // The history grew (ProgressLog::Append): the progress box shows it.
  void AppendProgress(const Text& line);
  void AppendReturned(const Text& text);
  void SetStatus(const Text& text);
  // The run log is read and indexed on another thread while the window
  // appears; this waits for it and shows it (once; later calls return at
  // once). Everything that touches the history calls it first.
  void WaitForRunLog();
  // Shows the run log as soon as it has been read, without waiting for it.
  void ShowRunLogWhenRead();

  ProcessState& State() { return state_; }
  TaskRunner& Runner() { return *runner_; }
  int SelectedRow() const;

  // A question with the buttons 确定 and 取消 (parent, text, title): true
  // for 确定. The program's own is a modal box (ProgramQuestionSeam).
  using QuestionSeam =
      std::function<bool(wxWindow* parent, const wxString& text, const wxString& title)>;
  QuestionSeam askQuestion;
  // Says text to a screen reader without moving the focus (xl::Announce).
  std::function<void(const wxString&)> announce;

  // Seams for what leaves the program: the default browser, the pop-up menu
  // (blocking in the real program), the task editor (a later addition) and
  // the end of the process.
  std::function<void(const wxString&)> launchBrowser;
  std::function<void(wxMenu&, const wxPoint&)> popupMenu;
  std::function<void(wxMenu&, const wxPoint&)> popupRecordMenu;   // over the progress box
  std::function<void(wxMenu&, const wxPoint&)> popupCommandMenu;  // F10, below the toolbar
  std::function<void()> openTaskEditor;
  // Ends the process (closing during a run); exit code 0.
  std::function<void()> endProcess;
  // The program's hold on the run directory (the window program's, for its
  // whole life); null when the window was opened without one (tests): the
  // changes of "未确定的发布" then take it for their own length.
  const RunDirLock* runDirLock = nullptr;
  wxWeakRef<DoubtsDialog> doubtsDialog;

  // The page "定时控制" (schedule_page.cpp).
  std::unique_ptr<SchedulePage> schedulePage;
  // The notice window, opened once at start-up when the database opened.
  wxWeakRef<NoticeWindow> noticeWindow;
  bool noticeBrowser = true;
  // The update check (update_check.cpp): the service address from the
  // branding record, and seams for the modal update window, the start of
  // Auto.exe and the end of the program after "更新" (unset: the real ones).
  Text updateService;
  Bytes updateKey;     // the brand's own update signing key, "" = built-in
  Text programFolder;  // where Auto.exe goes; "" = the running program's folder
  std::function<void(UpdateWindow&)> showUpdateWindow;
  StartProgramFunction startUpdater;
  std::function<void()> endProgram;

  // Controls, as named on the form.
  wxToolBar* 工具条1 = nullptr;
  wxStaticBitmap* 图片框1 = nullptr;
  wxStaticText* 标签1 = nullptr;
  wxListCtrl* 超级列表框1 = nullptr;
  wxNotebook* 高级选择夹1 = nullptr;
  std::unique_ptr<BrowserBox> 超文本浏览框1;
  LogView* 编辑框1 = nullptr;
  TextBox* 编辑框7 = nullptr;
  wxStaticText* 标签2 = nullptr;      // "定时时间："
  wxStaticText* 标签2时 = nullptr;    // "小时", after the hours box
  wxStaticText* 标签2分 = nullptr;    // "分", after the minutes box
  wxStaticText* 标签2任务 = nullptr;  // "任 务 ID：", before the task id box
  IntegerBox* 编辑框2 = nullptr;
  IntegerBox* 编辑框3 = nullptr;
  IntegerBox* 编辑框4 = nullptr;
  wxButton* 按钮3 = nullptr;
  wxButton* 按钮4 = nullptr;
  wxButton* 按钮7 = nullptr;
  wxButton* 按钮6 = nullptr;
  wxListCtrl* 超级列表框2 = nullptr;
  wxTimer 时钟1;
  wxStaticText* 标签4 = nullptr;
  wxTextCtrl* 编辑框6 = nullptr;
  wxButton* 按钮1 = nullptr;
  std::unique_ptr<BrowserBox> 超文本浏览框2;
  wxStatusBar* 状态条1 = nullptr;
  wxMenu 任务菜单;
  wxMenu 记录菜单;  // the progress box's pop-up: "未确定的发布…"
  // The pop-up of F10: every toolbar command with its shortcut.
  wxMenu 工具菜单;

  // The toolbar commands' shortcuts, by toolbar index (1 to 7), as wx
  // writes an accelerator ("F5", "Shift+F5", "Ctrl+N").
  static const wchar_t* ToolShortcut(int index);

  // Toolbar item ids are kToolBase + index; menu items use the matching
  // toolbar ids, so both reach the same command.
  static constexpr int kToolBase = wxID_HIGHEST + 100;
  // The menu entry that opens "未确定的发布", in the pop-up menus.
  static constexpr int kDoubtsCommand = kToolBase + 20;
  // F10: "工具菜单" pops up.
  static constexpr int kCommandMenu = kToolBase + 21;

 private:
  friend class WxRunHost;  // shows the run's record failure as a message
  friend class SchedulePage;
  void BuildControls(const Options& options);
  void BuildToolbar(wxWindow* parent);
  void BuildCommandKeys();
  void BuildPages(const Options& options);
  void NameInputs();
  void FitPages();
  void BindEvents();
  void LoadRunLog();
  // A message box; the focus goes back where it was when the box closes.
  void Message(const wxString& text);
  bool Ask(const wxString& text);
  wxString RowId(int row) const;
  // Selects and focuses row (-1: none) as a click does, leaving the
  // current task id as it is.
  void SelectRow(int row);

  ProcessState& state_;
  MessageSeam message_;
  WxRunHost host_;
  std::unique_ptr<TaskRunner> runner_;
  struct RunLogRead {
    LineIndex lines;          // of the history, for the box
    bool loaded = false;      // 日志.log read (or absent)
    bool reconciled = false;  // the journal's findings recorded
  };
  // Reads the run log, records the journal's findings and indexes the
  // lines (on the loading thread); gives up soon once cancel is set.
  static RunLogRead ReadRunLog(ProgressLog& log, PublishJournal& journal,
                               const std::atomic<bool>& cancel);
  std::future<RunLogRead> runLog_;  // the run log on its way to the box
  // Set when the window goes before the run log is in: the loader stops
  // soon, so closing never waits for a long history.
  std::atomic<bool> cancelRunLog_{false};
  wxTimer runLogPoll_;
  bool closeAfterRun_ = false;  // closed during a run: destroy when it returns
  bool historyRead_ = false;    // the run log was read into the history
};

// The program's question box: a modal box with 确定 and 取消 that a screen
// reader announces as an alert; in a scripted run (XINGLAN_TEST_SCRIPT) a
// printed line "TITLE|TEXT|确定" answered with 确定.
MainWindow::QuestionSeam ProgramQuestionSeam();

// Creates the main window, runs the start-up sequence and shows the window;
// null after the fatal branding error (the window is destroyed unseen).
MainWindow* OpenMainWindow(ProcessState& state, MessageSeam message,
                           MainWindow::Options options = {});

}  // namespace xl
