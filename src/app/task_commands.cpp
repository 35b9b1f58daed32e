// The task list and the task commands, reached from the toolbar and from the
// pop-up menu "任务菜单", and the window of the articles in doubt.
#include <wx/utils.h>

#include "app/focus_return.hpp"
#include "app/main_window.hpp"
#include "engine/record_file.hpp"
#include "widgets/wx_text.hpp"

namespace xl {

void MainWindow::OnToolbarIndex(int index) {
  switch (index) {
    case 1:
      StartTask();
      break;
    case 2:
      StopTask();
      break;
    case 3:
      AddTask();
      break;
    case 4:
      ModifyTask();
      break;
    case 5:
      DeleteTask();
      break;
    case 6:
      CheckForUpdate();
      break;
    case 7:
      OpenHomePage();
      break;
    default:
      break;  // 0 and 8: the separators
  }
}

int MainWindow::SelectedRow() const {
  return static_cast<int>(超级列表框1->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED));
}

wxString MainWindow::RowId(int row) const {
  return 超级列表框1->GetItemText(row, 0);
}

void MainWindow::SelectRow(int row) {
  // The list's focus event sets the current task id; the editor may be
  // open on another task (it reloads the list after a save).
  const Text current = state_.currentTaskId;
  if (row >= 0) {
    超级列表框1->SetItemState(row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                              wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    超级列表框1->EnsureVisible(row);
  }
  state_.currentTaskId = current;
}

void MainWindow::LoadTaskList() {
  // The selected task stays selected (by its id) when the list is read
  // afresh; when it is gone, a reader hears that nothing is selected.
  const int selected = SelectedRow();
  const wxString selectedId = selected >= 0 ? RowId(selected) : wxString();
  int again = -1;
  TaskStore& store = state_.store;
  store.Query(ListTasks());
  超级列表框1->DeleteAllItems();
  store.MoveFirst();
  while (!store.AtEnd()) {
    const long row = 超级列表框1->InsertItem(超级列表框1->GetItemCount(), wxString());
    const Text id = store.Read("ID");
    超级列表框1->SetItem(row, 0, ToWx(id));
    state_.lastListedTaskId = id;
    超级列表框1->SetItem(row, 1, ToWx(store.Read("zjName")));
    if (selected >= 0 && ToWx(id) == selectedId) again = static_cast<int>(row);
    store.MoveNext();
  }
  store.Close();
  SelectRow(again);
  if (selected >= 0 && again < 0) announce(L"没有选中的任务");
}

void MainWindow::StartTask() {
  const int row = SelectedRow();
  if (row == -1) {
    Message(L"请您选择任务后再开始");
    return;
  }
  if (runner_->Running()) {
    Message(L"任务正在运行中，请先停止任务");
    return;
  }
  // The selected row's id, taken afresh: a second start without moving the
  // focus runs the same task again. The run gets its own copy: handlers
  // running during the run's waits change the current task id.
  const Text taskId = FromWx(RowId(row));
  state_.currentTaskId = taskId;
  SyncProgressFromBox();
  if (!state_.log.LoadError().empty()) {
    // The history is unknown: every article would look unpublished.
    Message(L"运行记录无法读取，任务不能开始：" + ToWx(state_.log.LoadError()));
    return;
  }
  // A pipe or a device in the place of a file the run writes is refused
  // before anything goes out.
  for (const Text& file : {state_.journal.FileName(), state_.CookiePath(), state_.IniPath()}) {
    if (const Text reason = NotRegularFileReason(file); !reason.empty()) {
      Message(L"文件不可用，任务不能开始：" + ToWx(reason));
      return;
    }
  }
  if (Text error; !state_.LoadSettings(&error)) {
    Message(ToWx(error + "，任务不能开始"));
    return;
  }
  if (!runner_->StartTask(taskId)) {
    Message(L"任务正在运行中，请先停止任务");
    return;
  }
  state_.currentTaskId = "-1";
  // The status bar says the count too, where the focus is not.
  announce(wxString::Format(L"任务完成，本次共采集 %lld 条内容",
                            static_cast<long long>(state_.collectedCount)));
  if (closeAfterRun_) Destroy();
}

void MainWindow::StopTask() {
  state_.stopFlag = 1;
}

void MainWindow::AddTask() {
  const FocusReturn back;
  state_.currentTaskId = "-1";
  if (openTaskEditor) openTaskEditor();
}

void MainWindow::ModifyTask() {
  const int row = SelectedRow();
  if (row == -1) {
    Message(L"请您选择任务后再修改");
    return;
  }
  const FocusReturn back;
  state_.currentTaskId = FromWx(RowId(row));
  if (openTaskEditor) openTaskEditor();
  state_.currentTaskId = "-1";
  LoadTaskList();
}

void MainWindow::DeleteTask() {
  // The selected row's task, as "开始任务" takes it: after a run the current
  // task id is "-1", and deleting that would report a success for nothing.
  const int row = SelectedRow();
  if (row == -1) {
    Message(L"请您选择任务后再删除");
    return;
  }
  const Text taskId = FromWx(RowId(row));
  // Asked first: older versions deleted at once.
  if (!Ask(L"确定删除任务“" + 超级列表框1->GetItemText(row, 1) + L"”吗？")) return;
  state_.currentTaskId = taskId;
  TaskStore& store = state_.store;
  if (!store.Execute(DeleteTagsOfTask(taskId))) {
    Message(L"删除数据失败！@");
    return;
  }
  Message(store.Execute(xl::DeleteTask(taskId)) ? L"删除数据成功" : L"删除数据失败！@");
  LoadTaskList();
}

void MainWindow::ShowDoubts() {
  // The journal is the start-up loader's until the history is in.
  WaitForRunLog();
  if (doubtsDialog) {
    doubtsDialog->Reload();
    doubtsDialog->Raise();
    return;
  }
  DoubtsDialog::Links links;
  links.message = message_;
  links.running = [this] { return runner_->Running(); };
  links.logGrew = [this] { 编辑框1->Appended(); };
  links.historyRead = [this] { return historyRead_; };
  links.held = runDirLock;
  auto* dialog = new DoubtsDialog(this, state_, std::move(links));
  doubtsDialog = dialog;
  // When it goes, the focus goes back to what opened it.
  dialog->Bind(wxEVT_DESTROY, [this, dialog, opener = wxWeakRef<wxWindow>(wxWindow::FindFocus())](
                                  wxWindowDestroyEvent& e) {
    e.Skip();
    if (e.GetEventObject() != dialog) return;
    CallAfter([opener] {
      if (opener && opener->IsShownOnScreen()) opener->SetFocus();
    });
  });
  dialog->Show();
}

void MainWindow::OpenHomePage() {
  launchBrowser(ToWx(state_.homePage));
}

}  // namespace xl
