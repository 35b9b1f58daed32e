#include "app/main_window.hpp"

#include <wx/button.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/panel.h>

#include <cstdio>
#include <cstdlib>

#include "app/focus_return.hpp"
#include "app/schedule_page.hpp"
#include "app/toolbar_icons.hpp"
#include "app/window_access.hpp"
#include "widgets/accessible_name.hpp"
#include "widgets/announce.hpp"
#include "widgets/layout_fit.hpp"
#include "widgets/list_access.hpp"
#include "widgets/wx_text.hpp"

namespace xl {
namespace {

// Places on the tab pages are given relative to the tab control; the page
// area starts below the tab headers.
constexpr int kTabHeader = 24;

wxPoint OnPage(int x, int y) {
  return wxPoint(x, std::max(0, y - kTabHeader));
}

// Shrinks the children of parent that reach past its client area.
void KeepInside(wxWindow* parent) {
  const wxSize room = parent->GetClientSize();
  if (room.x <= 0 || room.y <= 0) return;
  for (wxWindow* child : parent->GetChildren()) {
    const wxRect r = child->GetRect();
    const int width = std::min(r.width, room.x - r.x);
    const int height = std::min(r.height, room.y - r.y);
    if (width != r.width || height != r.height) {
      child->SetSize(std::max(1, width), std::max(1, height));
    }
  }
}

wxBitmap ToolIcon(int index) {
  const EmbeddedIcon& icon = kToolbarIcons[index];
  wxMemoryInputStream in(icon.data, icon.size);
  wxImage image;
  if (!image.LoadFile(in, wxBITMAP_TYPE_PNG)) image.Create(32, 32);
  return wxBitmap(image);
}

}  // namespace

MainWindow::MainWindow(ProcessState& state, MessageSeam message, Options options)
    : wxFrame(nullptr, wxID_ANY, L"星澜采集器", wxDefaultPosition, wxDefaultSize,
              wxCAPTION | wxCLOSE_BOX | wxMINIMIZE_BOX | wxSYSTEM_MENU | wxCLIP_CHILDREN),
      state_(state),
      message_(std::move(message)),
      host_(*this, state) {
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxInitAllImageHandlers();
  runner_ = std::make_unique<TaskRunner>(MakeEngineServices(state_, host_));
  endProcess = [] {
    std::fflush(nullptr);
    std::_Exit(0);
  };
  launchBrowser = [this](const wxString& url) {
    wxLogNull quiet;  // wx's own report is English and names no remedy
    if (!wxLaunchDefaultBrowser(url)) {
      Message(L"无法打开官方主页：系统中没有可用的网页浏览器。\n请在浏览器中访问：" + url);
    }
  };
  askQuestion = ProgramQuestionSeam();
  announce = [this](const wxString& text) { Announce(this, text); };
  popupMenu = [this](wxMenu& menu, const wxPoint& where) { 超级列表框1->PopupMenu(&menu, where); };
  popupCommandMenu = [this](wxMenu& menu, const wxPoint& where) { PopupMenu(&menu, where); };
  popupRecordMenu = [this](wxMenu& menu, const wxPoint& where) {
    编辑框1->PopupMenu(&menu, where);
  };
  BuildControls(options);
  BindEvents();
  schedulePage = std::make_unique<SchedulePage>(*this);
  noticeBrowser = options.browsers;
  // A cookie file that cannot be saved: said once the event loop is free
  // (the save happens inside a request, possibly on another thread).
  WebReports reports;
  reports.cookieSaveFailed = [this](const Text& message) {
    CallAfter([this, text = ToWx(message)] { Message(text); });
  };
  state_.web.SetReports(std::move(reports));
}

MainWindow::~MainWindow() {
  state_.web.SetReports({});  // the session outlives the window
  时钟1.Stop();
  runLogPoll_.Stop();
  // The loader works on the history and the journal, which outlive the
  // window (they belong to the process state); it is told to stop and is
  // waited for, which takes moments.
  cancelRunLog_ = true;
  if (runLog_.valid()) runLog_.wait();
}

void MainWindow::BuildControls(const Options& options) {
  状态条1 = CreateStatusBar(1);
  SetClientSize(817, 590);
  auto* panel = new wxPanel(this, wxID_ANY, wxPoint(0, 0), wxSize(817, 590));

  BuildToolbar(panel);
  图片框1 = new wxStaticBitmap(panel, wxID_ANY, wxNullBitmap, wxPoint(680, 7), wxSize(127, 49));
  标签1 = new wxStaticText(panel, wxID_ANY, L"站点任务列表", wxPoint(10, 54), wxSize(80, 24));
  超级列表框1 = new wxListCtrl(panel, wxID_ANY, wxPoint(8, 80), wxSize(232, 464),
                               wxLC_REPORT | wxLC_SINGLE_SEL | wxBORDER_SUNKEN);
  超级列表框1->InsertColumn(0, L"ID", wxLIST_FORMAT_LEFT, 50);
  超级列表框1->InsertColumn(1, L"名称", wxLIST_FORMAT_LEFT, 175);
  高级选择夹1 = new wxNotebook(panel, wxID_ANY, wxPoint(248, 58), wxSize(560, 486));
  BuildPages(options);

  BuildCommandKeys();
  任务菜单.Append(kToolBase + 1, L"开始任务");
  任务菜单.Append(kToolBase + 3, L"添加任务");
  任务菜单.Append(kToolBase + 4, L"修改任务");
  任务菜单.Append(kToolBase + 5, L"删除任务");
  记录菜单.Append(kDoubtsCommand, L"未确定的发布…");

  时钟1.SetOwner(this);
  Centre(wxBOTH);
}

const wchar_t* MainWindow::ToolShortcut(int index) {
  // Function keys and Ctrl+N: none of them is a text box's editing key, so
  // each works from every control of the window.
  static const wchar_t* const kKeys[] = {L"",   L"F5", L"Shift+F5", L"Ctrl+N",
                                         L"F2", L"F8", L"F9",       L"F1"};
  return index >= 1 && index <= 7 ? kKeys[index] : L"";
}

// F10 pops up "工具菜单", which holds every toolbar command, so the
// keyboard reaches them all (a menu bar would move the form's places down);
// the commands' shortcuts work wherever the focus is (the window's
// accelerators) and show in the menu.
void MainWindow::BuildCommandKeys() {
  const auto add = [this](int index, const wchar_t* label) {
    工具菜单.Append(kToolBase + index, wxString(label) + L"\t" + ToolShortcut(index));
  };
  add(1, L"开始任务");
  add(2, L"停止任务");
  工具菜单.AppendSeparator();
  add(3, L"添加任务");
  add(4, L"修改任务");
  add(5, L"删除任务");
  工具菜单.AppendSeparator();
  add(6, L"检测更新");
  add(7, L"官方主页");
  工具菜单.AppendSeparator();
  工具菜单.Append(kDoubtsCommand, L"未确定的发布…");
  std::vector<wxAcceleratorEntry> keys;
  for (int index = 1; index <= 7; ++index) {
    wxAcceleratorEntry key;
    if (key.FromString(ToolShortcut(index))) {
      keys.emplace_back(key.GetFlags(), key.GetKeyCode(), kToolBase + index);
    }
  }
  keys.emplace_back(wxACCEL_NORMAL, WXK_F10, kCommandMenu);
  SetAcceleratorTable(wxAcceleratorTable(static_cast<int>(keys.size()), keys.data()));
}

void MainWindow::ShowCommandMenu() {
  popupCommandMenu(工具菜单, 工具条1->GetPosition() + wxPoint(0, 工具条1->GetSize().y));
}

void MainWindow::BuildToolbar(wxWindow* parent) {
  // The form's 704 x 57 toolbar reaches under the logo (from x 680) and the
  // task list's title (from y 54): it ends where they begin.
  工具条1 = new wxToolBar(parent, wxID_ANY, wxPoint(0, 0), wxSize(680, 54),
                          wxTB_HORIZONTAL | wxTB_FLAT | wxTB_TEXT | wxTB_NODIVIDER);
  工具条1->SetToolBitmapSize(wxSize(32, 32));
  static const wchar_t* const kLabels[] = {L"开始任务", L"停止任务", L"添加任务", L"修改任务",
                                           L"删除任务", L"检测更新", L"官方主页"};
  工具条1->AddSeparator();  // index 0
  for (int i = 0; i < 7; ++i) {
    const wxString tip = wxString(kLabels[i]) + L" (" + ToolShortcut(i + 1) + L")";
    工具条1->AddTool(kToolBase + 1 + i, kLabels[i], ToolIcon(i), tip);
  }
  工具条1->AddSeparator();  // index 8
  工具条1->Realize();
  for (int i = 1; i <= 7; ++i) GiveToolKeyBinding(工具条1, kToolBase + i, ToolShortcut(i));
  工具条1->SetSize(wxRect(0, 0, 680, 54));
}

void MainWindow::BuildPages(const Options& options) {
  auto page = [this](const wchar_t* title) {
    auto* p = new wxPanel(高级选择夹1);
    高级选择夹1->AddPage(p, title);
    // The toolkit's tab headers are taller than the form's, so its places
    // would reach below the page: what would, ends at the page's edge.
    p->Bind(wxEVT_SIZE, [p](wxSizeEvent& e) {
      KeepInside(p);
      e.Skip();
    });
    return p;
  };
  auto* welcome = page(L"欢迎您使用本软件");
  超文本浏览框1 =
      std::make_unique<BrowserBox>(welcome, OnPage(8, 30), wxSize(544, 448), options.browsers,
                                   /*lazy=*/true);

  // The progress box shows every run's history: it scrolls sideways rather
  // than wrapping, which would need all of it laid out. So does the
  // returned text: a line a screen reader reads is then the line on screen.
  auto* records = page(L"软件记录");
  编辑框1 = new LogView(records, OnPage(0, 24), wxSize(559, 447), state_.log);
  auto* returned = page(L"返回文本");
  编辑框7 = new TextBox(returned, OnPage(3, 26), wxSize(559, 447), /*wrap=*/false);

  auto* timing = page(L"定时控制");
  // The form's one label left blanks for the three number boxes to cover;
  // here each part of it is a label of its own beside its box, so nothing
  // lies under a box and each part can grow to its text.
  标签2 = new wxStaticText(timing, wxID_ANY, L"定时时间：", OnPage(15, 38), wxSize(58, 16));
  编辑框2 = new IntegerBox(timing, 2, 0, 23, OnPage(74, 35), wxSize(35, 20));
  标签2时 = new wxStaticText(timing, wxID_ANY, L"小时", OnPage(112, 38), wxSize(30, 16));
  编辑框3 = new IntegerBox(timing, 30, 0, 59, OnPage(157, 35), wxSize(35, 20));
  标签2分 = new wxStaticText(timing, wxID_ANY, L"分", OnPage(195, 38), wxSize(16, 16));
  标签2任务 = new wxStaticText(timing, wxID_ANY, L"任 务 ID：", OnPage(15, 62), wxSize(58, 16));
  编辑框4 = new IntegerBox(timing, 5, 0, 999999999, OnPage(74, 59), wxSize(35, 20));
  按钮3 = new wxButton(timing, wxID_ANY, L"添加", OnPage(244, 30), wxSize(120, 25));
  按钮4 = new wxButton(timing, wxID_ANY, L"删除", OnPage(400, 30), wxSize(120, 25));
  按钮7 = new wxButton(timing, wxID_ANY, L"开始定时", OnPage(244, 59), wxSize(120, 25));
  按钮6 = new wxButton(timing, wxID_ANY, L"保存", OnPage(400, 59), wxSize(120, 25));
  超级列表框2 = new wxListCtrl(timing, wxID_ANY, OnPage(8, 88), wxSize(544, 376),
                               wxLC_REPORT | wxLC_SINGLE_SEL | wxBORDER_SUNKEN);

  auto* backEnd = page(L"后台登陆");
  标签4 = new wxStaticText(backEnd, wxID_ANY, L"后台登陆地址：", OnPage(4, 28), wxSize(80, 24));
  编辑框6 = new wxTextCtrl(backEnd, wxID_ANY, wxString(), OnPage(88, 28), wxSize(376, 24));
  按钮1 = new wxButton(backEnd, wxID_ANY, L"打开", OnPage(472, 27), wxSize(80, 24));
  超文本浏览框2 =
      std::make_unique<BrowserBox>(backEnd, OnPage(4, 62), wxSize(544, 418), options.browsers,
                                   /*lazy=*/true);
  NameInputs();
  FitPages();
}

// The form's places were drawn for narrower fonts: labels and buttons grow
// to their text and push what they would cover. The back-end address box
// then gives back what the wider label took, so "打开" stays on the page.
void MainWindow::FitPages() {
  const std::pair<wxWindow*, const char*> named[] = {
      {标签1, "标签1"},     {超级列表框1, "超级列表框1"},
      {编辑框1, "编辑框1"}, {编辑框7, "编辑框7"},
      {标签2, "标签2"},     {标签2时, "标签2时"},
      {标签2分, "标签2分"}, {标签2任务, "标签2任务"},
      {编辑框2, "编辑框2"}, {编辑框3, "编辑框3"},
      {编辑框4, "编辑框4"}, {按钮3, "按钮3"},
      {按钮4, "按钮4"},     {按钮7, "按钮7"},
      {按钮6, "按钮6"},     {超级列表框2, "超级列表框2"},
      {标签4, "标签4"},     {编辑框6, "编辑框6"},
      {按钮1, "按钮1"},
  };
  for (const auto& [control, name] : named) control->SetName(name);
  FitLayout(高级选择夹1->GetParent());
  // The pages get their size from the toolkit only once shown; their width
  // is the tab control's less its frame.
  const int pageWidth = 高级选择夹1->GetSize().x - 2;
  const int overflow = 按钮1->GetRect().GetRight() + 1 - (pageWidth - 4);
  if (overflow > 0) {
    编辑框6->SetSize(编辑框6->GetSize().x - overflow, -1);
    按钮1->Move(按钮1->GetPosition().x - overflow, 按钮1->GetPosition().y);
  }
}

// Inputs without a text of their own are announced by their label's text
// or by their purpose.
void MainWindow::NameInputs() {
  ListAccess::Give(超级列表框1);
  ListAccess::Give(超级列表框2);
  SetAccessibleName(超级列表框1, L"站点任务列表");
  SetAccessibleName(编辑框1, L"软件记录");
  SetAccessibleName(编辑框7, L"返回文本");
  SetAccessibleName(编辑框2, L"定时时间：小时");
  SetAccessibleName(编辑框3, L"定时时间：分");
  SetAccessibleName(编辑框4, L"任务ID");
  SetAccessibleName(超级列表框2, L"定时任务列表");
  SetAccessibleName(编辑框6, L"后台登陆地址");
  SetAccessibleName(工具条1, L"工具栏");
  SetAccessibleName(高级选择夹1, L"功能页");
  ShowStatus(状态条1, wxString());
}

void MainWindow::BindEvents() {
  Bind(
      wxEVT_TOOL, [this](wxCommandEvent& e) { OnToolbarIndex(e.GetId() - kToolBase); }, kToolBase,
      kToolBase + 8);
  Bind(
      wxEVT_MENU, [this](wxCommandEvent& e) { OnToolbarIndex(e.GetId() - kToolBase); }, kToolBase,
      kToolBase + 8);
  超级列表框1->Bind(wxEVT_LIST_ITEM_FOCUSED, [this](wxListEvent& e) {
    if (e.GetIndex() >= 0) state_.currentTaskId = FromWx(RowId(e.GetIndex()));
  });
  // Delete on the task list is "删除任务" (it asks first).
  超级列表框1->Bind(wxEVT_LIST_KEY_DOWN, [this](wxListEvent& e) {
    if (e.GetKeyCode() == WXK_DELETE) {
      DeleteTask();
    } else {
      e.Skip();
    }
  });
  超级列表框1->Bind(wxEVT_CONTEXT_MENU, [this](wxContextMenuEvent& e) {
    wxPoint where = e.GetPosition();
    where = where == wxDefaultPosition ? wxPoint(0, 0) : 超级列表框1->ScreenToClient(where);
    ShowTaskMenu(where);
  });
  Bind(
      wxEVT_MENU, [this](wxCommandEvent&) { ShowDoubts(); }, kDoubtsCommand);
  Bind(
      wxEVT_MENU, [this](wxCommandEvent&) { ShowCommandMenu(); }, kCommandMenu);
  编辑框1->Bind(wxEVT_CONTEXT_MENU, [this](wxContextMenuEvent& e) {
    wxPoint where = e.GetPosition();
    where = where == wxDefaultPosition ? wxPoint(0, 0) : 编辑框1->ScreenToClient(where);
    ShowRecordMenu(where);
  });
  按钮1->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OpenBackEnd(); });
  高级选择夹1->Bind(wxEVT_NOTEBOOK_PAGE_CHANGED, [this](wxBookCtrlEvent& e) {
    if (e.GetSelection() == 4) 超文本浏览框2->Window();
    e.Skip();
  });
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& e) {
    if (runner_->Running()) {
      // Closing during a run ends the program at once: the request under
      // way is abandoned, and the run log keeps what was completed (the
      // user's own edits included). Should endProcess return (tests), the
      // run is stopped and the window goes when the run's handler has
      // returned (StartTask): a forced close cannot be vetoed, but is not
      // skipped either, so the window is not destroyed under the run.
      state_.stopFlag = 1;
      closeAfterRun_ = true;
      Hide();
      SyncProgressFromBox();
      state_.log.Save();
      if (e.CanVeto()) e.Veto();
      endProcess();
      return;
    }
    e.Skip();
  });
}

void MainWindow::ShowTaskMenu(const wxPoint& where) {
  // "任务菜单" itself holds the four task commands; the entry for the
  // articles in doubt joins them while the list shows it.
  wxMenuItem* separator = 任务菜单.AppendSeparator();
  wxMenuItem* doubts = 任务菜单.Append(kDoubtsCommand, L"未确定的发布…");
  popupMenu(任务菜单, where);
  任务菜单.Destroy(doubts);
  任务菜单.Destroy(separator);
}

void MainWindow::ShowRecordMenu(const wxPoint& where) {
  popupRecordMenu(记录菜单, where);
}

void MainWindow::OpenBackEnd() {
  超文本浏览框2->Navigate(编辑框6->GetValue());
}

void MainWindow::SyncProgressFromBox() {
  WaitForRunLog();
}

void MainWindow::AppendProgress(const Text&) {
  编辑框1->Appended();
}

void MainWindow::AppendReturned(const Text& text) {
  编辑框7->AppendGbk(text);
}

void MainWindow::SetStatus(const Text& text) {
  状态条1->SetStatusText(ToWx(text), 0);
  ShowStatus(状态条1, ToWx(text));
}

void MainWindow::Message(const wxString& text) {
  const FocusReturn back;
  message_(IsShown() ? this : nullptr, text, InfoTitle());
}

bool MainWindow::Ask(const wxString& text) {
  const FocusReturn back;
  return askQuestion && askQuestion(IsShown() ? this : nullptr, text, InfoTitle());
}

}  // namespace xl
