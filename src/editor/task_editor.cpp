#include "editor/task_editor.hpp"

#include <gtk/gtk.h>
#include <wx/weakref.h>

#include <algorithm>

#include "engine/request_headers.hpp"
#include "engine/text_work.hpp"
#include "store/line_fields.hpp"
#include "web/timed_fetch.hpp"
#include "widgets/layout_fit.hpp"
#include "widgets/wx_text.hpp"

namespace xl {
namespace {

// The form's client area; FitToText may enlarge it for the toolkit's fonts.
constexpr int kClientWidth = 724;
constexpr int kClientHeight = 452;
constexpr int kMargin = 8;

}  // namespace

TaskEditor::TaskEditor(wxWindow* parent, ProcessState& state, Seams seams)
    : wxDialog(parent, wxID_ANY, L"任务配置", wxPoint(50, 50), wxSize(732, 482),
               wxCAPTION | wxCLOSE_BOX | wxSYSTEM_MENU, L"任务配置"),
      state_(state),
      seams_(std::move(seams)),
      parking_(this) {
  // A tag number left by an earlier window names another task's tag: no tag
  // is chosen until one is clicked in this window.
  state_.currentTagNumber.clear();
  BuildControls();
  FitToText();
  // Fitted with the page; parked until "自定义文本" shows it.
  parking_.Park(采集内容页->分组框5);
  Load();
  // The window opens with the keyboard on its first input.
  编辑框1->SetFocus();
}

TaskEditor::~TaskEditor() = default;

void TaskEditor::BuildControls() {
  SetClientSize(kClientWidth, kClientHeight);
  标签1 = MakeLabel(this, L"标签1", L"任务名称：", 8, 12, 64, 20);
  编辑框1 = MakeBox(this, L"编辑框1", 76, 8, 300, 24);
  标签12 = MakeLabel(this, L"标签12", L"网站编码：", 396, 12, 64, 20);
  组合框1 = MakeEncodingList(this, L"组合框1", 464, 6, 110, 28);
  选择夹1 = new wxNotebook(this, wxID_ANY, wxPoint(8, 40), wxSize(708, 370), 0, L"选择夹1");
  TightenTabs(选择夹1);
  采集网址页 = new AddressPage(选择夹1, *this);
  采集内容页 = new TagPage(选择夹1, *this);
  发布内容页 = new PublishPage(选择夹1, *this);
  关键字替换页 = new KeywordPage(选择夹1, *this);
  随机插入页 = new InsertionPage(选择夹1, *this);
  过滤页 = new FilterPage(选择夹1, *this, seams_.browsers);
  for (EditorPage* page : Pages()) 选择夹1->AddPage(page, page->GetName());
  NameTabsForScreenReaders();
  按钮5 = new wxButton(this, wxID_ANY, L"确定", wxPoint(540, 416), wxSize(80, 28), 0,
                       wxDefaultValidator, L"按钮5");
  按钮6 = new wxButton(this, wxID_ANY, L"取消", wxPoint(628, 416), wxSize(80, 28), 0,
                       wxDefaultValidator, L"按钮6");

  SetAccessibleName(编辑框1, L"任务名称：");
  SetAccessibleName(选择夹1, L"任务配置页");
  SetAccessibleName(组合框1, L"网站编码：");

  按钮5->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Save(); });
  按钮6->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Cancel(); });
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { Cancel(); });
  // Enter in a single-line box presses the default button.
  按钮5->SetDefault();
  Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& e) {
    const int key = e.GetKeyCode();
    if (key == WXK_ESCAPE && !e.HasAnyModifiers()) {
      Escape();
    } else if ((key == WXK_RETURN || key == WXK_NUMPAD_ENTER) && !e.HasAnyModifiers() &&
               PressDefault()) {
      // Done: the key belonged to a single-line box.
    } else if ((key == WXK_PAGEDOWN || key == WXK_PAGEUP) && e.GetModifiers() == wxMOD_CONTROL) {
      // Before the focused control: a multi-line box would take it for scrolling.
      TurnPage(key == WXK_PAGEDOWN);
    } else {
      e.Skip();
    }
  });
  选择夹1->Bind(wxEVT_NOTEBOOK_PAGE_CHANGED, [this](wxBookCtrlEvent& e) {
    if (选择夹1->GetPage(e.GetSelection()) == 过滤页) 过滤页->ShowHelp();
    e.Skip();
  });
}

void TaskEditor::NameTabsForScreenReaders() {
  // A tab's accessible reads its name from the tab label while it has none
  // of its own; a tab that leaves the page control as the window closes is
  // read once more by the accessibility bus, when it has no tab label any
  // more (a GTK critical). Named once here, each tab keeps its name.
  AtkObject* book = gtk_widget_get_accessible(选择夹1->GetHandle());
  if (!book) return;
  for (int i = 0, count = atk_object_get_n_accessible_children(book); i < count; ++i) {
    AtkObject* tab = atk_object_ref_accessible_child(book, i);
    if (!tab) continue;
    if (i < static_cast<int>(选择夹1->GetPageCount())) {
      atk_object_set_name(tab, 选择夹1->GetPageText(static_cast<std::size_t>(i)).utf8_str().data());
    }
    g_object_unref(tab);
  }
}

std::vector<EditorPage*> TaskEditor::Pages() const {
  return {采集网址页, 采集内容页, 发布内容页, 关键字替换页, 随机插入页, 过滤页};
}

void TaskEditor::FitToText() {
  // Each page first: the largest page decides the size of the page control,
  // which decides the window's size and the place of its two buttons.
  wxSize page(0, 0);
  for (EditorPage* p : Pages()) {
    const wxSize extent = FitLayout(p);
    p->AlignAfterFit();
    page.x = std::max(page.x, extent.x + kMargin);
    page.y = std::max(page.y, extent.y + kMargin);
  }
  FitLayout(this);
  wxRect book = 选择夹1->GetRect();
  const wxSize needed = 选择夹1->CalcSizeFromPage(page);
  book.width = std::max({book.width, needed.x, TabRowWidth(选择夹1)});
  book.height = std::max(book.height, needed.y);
  book.y = std::max(
      book.y, std::max(编辑框1->GetRect().GetBottom(), 标签1->GetRect().GetBottom()) + kMargin);
  选择夹1->SetSize(book);
  const int buttonTop = book.GetBottom() + 1 + 6;
  const wxSize ok = 按钮5->GetSize();
  const wxSize cancel = 按钮6->GetSize();
  按钮6->SetPosition(wxPoint(book.GetRight() + 1 - cancel.x, buttonTop));
  按钮5->SetPosition(wxPoint(按钮6->GetPosition().x - 8 - ok.x, buttonTop));
  const int right = std::max({book.GetRight(), 组合框1->GetRect().GetRight()}) + 1 + kMargin;
  const int bottom = buttonTop + std::max(ok.y, cancel.y) + kMargin;
  SetClientSize(std::max(kClientWidth, right), std::max(kClientHeight, bottom));
}

void TaskEditor::Load() {
  const Text& id = state_.currentTaskId;
  if (id == "-1") return;
  SetBoxText(随机插入页->编辑框38, ReadTagType(state_.IniPath(), id));
  TaskStore& store = state_.store;
  store.Query(TaskById(id));
  store.MoveFirst();
  const TaskRecord task = store.ReadTask();
  store.Close();
  SetBoxText(编辑框1, task.zjName);
  LoadEncoding(组合框1, task.zjcharset);
  for (EditorPage* page : Pages()) page->Load(task);
}

TaskRecord TaskEditor::Values() const {
  TaskRecord task;
  task.id = state_.currentTaskId;
  task.zjName = BoxText(编辑框1);
  task.zjcharset = SelectedEncoding(组合框1);
  for (EditorPage* page : Pages()) page->Write(task);
  return task;
}

void TaskEditor::Save() {
  const Text name = BoxText(编辑框1);
  if (IsBlankName(name)) {
    Message(L"任务名称不能留空");
    return;
  }
  // A header line the run could not send is refused here, where it can be mended.
  if (const Text problem = HeaderLinesProblem(BoxText(发布内容页->编辑框39)); !problem.empty()) {
    Message(ToWx(problem));
    return;
  }
  const TaskRecord task = Values();
  // These fields go into the run log line by line: a line break of their
  // own would write lines there.
  if (const std::string_view column = LineFieldWithControlCharacter(task); !column.empty()) {
    const wxString field = column == "zjUrl"      ? L"采集地址列表"
                           : column == "zjprefix" ? L"地址前缀"
                                                  : L"地址后缀";
    Message(L"“" + field + L"”含有控制字符（如换行），无法保存：请删去后再保存");
    return;
  }
  TaskStore& store = state_.store;
  const Text id = state_.currentTaskId;
  if (id != "-1") {
    if (!store.Execute(UpdateTask(id, task))) {
      Message(L"更新任务失败");
      LoadTaskList();
      return;
    }
    Message(L"更新任务成功！ " + ToWx(name));
  } else {
    if (!store.Execute(InsertTask(task))) {
      Message(L"添加任务失败");
      LoadTaskList();
      return;
    }
    Message(L"添加任务成功！ " + ToWx(name));
  }
  Close(wxID_OK);
  LoadTaskList();
}

void TaskEditor::Cancel() {
  Close(wxID_CANCEL);
}

void TaskEditor::Escape() {
  if (采集内容页->分组框5->IsShown()) {
    采集内容页->HideCustomText();
  } else {
    Cancel();
  }
}

bool TaskEditor::PressDefault() {
  const auto* box = dynamic_cast<const wxTextCtrl*>(wxWindow::FindFocus());
  if (!box || box->IsMultiLine()) return false;
  wxButton* ok = 采集内容页->分组框5->IsShown() ? 采集内容页->按钮10 : 按钮5;
  if (!ok->IsEnabled()) return false;
  wxCommandEvent click(wxEVT_BUTTON, ok->GetId());
  click.SetEventObject(ok);
  ok->ProcessWindowEvent(click);
  return true;
}

void TaskEditor::TurnPage(bool forward) {
  const int count = static_cast<int>(选择夹1->GetPageCount());
  const int now = 选择夹1->GetSelection();
  if (count < 2 || now == wxNOT_FOUND) return;
  wxWindow* focus = wxWindow::FindFocus();
  const bool inPage = focus && 选择夹1->GetPage(now)->IsDescendant(focus);
  const int next = (now + (forward ? 1 : count - 1)) % count;
  选择夹1->ChangeSelection(next);
  // ChangeSelection sends no event; the page's own work on showing is done here.
  if (选择夹1->GetPage(next) == 过滤页) 过滤页->ShowHelp();
  if (inPage) {
    // The page's last focused control, or its first.
    选择夹1->GetPage(next)->SetFocus();
  } else if (focus == 选择夹1) {
    选择夹1->SetFocus();
  }
}

void TaskEditor::Close(int code) {
  open_ = false;
  if (IsModal()) {
    EndModal(code);
  } else {
    Hide();
  }
}

void TaskEditor::Message(const wxString& text, const wxString& title) {
  wxString shown = text;
  shown.Replace("\r\n", "\n");  // the toolkit's line breaks
  FocusKeeper keeper;
  seams_.message(this, shown, title);
}

bool TaskEditor::Confirm(const wxString& text, const wxString& title) {
  FocusKeeper keeper;
  return seams_.confirm(this, text, title);
}

void TaskEditor::Announce(const wxString& text) {
  seams_.announce(this, text);
}

void TaskEditor::ShowResult(std::string_view value) {
  FocusKeeper keeper;
  seams_.result(this, value, TestResultTitle());
}

std::optional<wxString> TaskEditor::Ask(const wxString& title) {
  FocusKeeper keeper;
  return seams_.input(this, title);
}

std::optional<Text> TaskEditor::FetchPage(const Text& address) {
  std::optional<Fetched> fetched = FetchPageWithStatus(address);
  if (!fetched) return std::nullopt;
  return std::move(fetched->page);
}

std::optional<TaskEditor::Fetched> TaskEditor::FetchPageWithStatus(const Text& address) {
  // The wait pumps this window's events, so the user may close the window
  // before the reply is in; then nothing of the reply may reach it. The
  // host is a local: nothing of the window is used during the wait.
  wxWeakRef<TaskEditor> self(this);
  DialogEventHost host;
  FetchRequest request;
  request.address = address;
  const FetchResult result = TimedFetchWithStatus(state_.web, host, request);
  if (!self || !self->open_) return std::nullopt;
  return Fetched{DecodeBody(result.body, SourceEncoding()), result.status, result.failure};
}

}  // namespace xl
