#include "app/doubts_dialog.hpp"

// clang-format off
#include <wx/msgdlg.h>  // before the generic dialog, which builds on it
#include <wx/generic/msgdlgg.h>
// clang-format on
#include <wx/sizer.h>

#include <algorithm>
#include <ctime>
#include <set>

#include "widgets/accessible_name.hpp"
#include "widgets/list_access.hpp"
#include "widgets/wx_text.hpp"

namespace xl {
namespace {

constexpr int kMargin = 10;
// Room around a cell's text inside its column.
constexpr int kCellPadding = 16;

const wchar_t* const kTitle = L"未确定的发布";
const wchar_t* const kExplanation =
    L"下面这些文章在发布过程中运行中断，无法确定网站是否已经收到。在您处理之前，"
    L"运行任务时不会再发布它们。请先到网站上核对：没有发布成功的选“重新发布”，"
    L"已经发布的选“标为已发布”。";

// Punctuation that does not begin a line.
const wchar_t* const kNoLineStart = L"，。、；：？！）」』》”’,.;:?!)";

// text broken into lines no wider than width as label draws it. Chinese has
// no blanks where wx's own wrapping would break it, so a line may end after
// any character, except before punctuation that closes what precedes it.
wxString Wrapped(wxWindow* label, const wxString& text, int width) {
  const wxString noLineStart(kNoLineStart);
  wxString out;
  wxString line;
  for (const wxUniChar c : text) {
    if (c == '\n') {
      out += line + "\n";
      line.clear();
      continue;
    }
    if (!line.empty() && label->GetTextExtent(line + c).x > width) {
      wxString carried;
      if (noLineStart.Find(c) != wxNOT_FOUND && line.length() > 1) {
        carried = line.Last();
        line.RemoveLast();
      }
      out += line + "\n";
      line = carried;
    }
    line += c;
  }
  return out + line;
}

}  // namespace

QuestionSeam DefaultQuestionSeam() {
  return
      [](wxWindow* parent, const wxString& text, const wxString& title, const wxString& goAhead) {
        wxGenericMessageDialog dialog(parent, text, title,
                                      wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION | wxCENTRE);
        dialog.SetYesNoLabels(goAhead, L"取消");
        // Read as the toolkit's message box would be: an alert with the question.
        dialog.Bind(wxEVT_INIT_DIALOG, [&](wxInitDialogEvent& e) {
          SetDialogRole(&dialog, DialogRole::kAlert, title, text);
          e.Skip();
        });
        return dialog.ShowModal() == wxID_YES;
      };
}

wxString DoubtTimeText(std::int64_t unixSeconds) {
  if (unixSeconds == 0) return L"未知";
  const std::time_t when = static_cast<std::time_t>(unixSeconds);
  std::tm local{};
  if (::localtime_r(&when, &local) == nullptr) return L"未知";
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return wxString::FromAscii(text);
}

DoubtsDialog::DoubtsDialog(wxWindow* parent, ProcessState& state, Links links)
    : wxDialog(parent, wxID_ANY, kTitle, wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxCLOSE_BOX | wxSYSTEM_MENU | wxRESIZE_BORDER, kTitle),
      state_(state),
      links_(std::move(links)) {
  BuildControls();
  Reload();
  CentreOnParent();
}

void DoubtsDialog::BuildControls() {
  说明标签 = new wxStaticText(this, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize, 0,
                              L"说明标签");
  发布列表 = new wxListCtrl(this, wxID_ANY, wxDefaultPosition, wxSize(760, 260),
                            wxLC_REPORT | wxBORDER_SUNKEN, wxDefaultValidator, L"发布列表");
  发布列表->InsertColumn(0, L"时间");
  发布列表->InsertColumn(1, L"地址");
  发布列表->InsertColumn(2, L"状态");
  状态标签 = new wxStaticText(this, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize, 0,
                              L"状态标签");
  重新发布按钮 = new wxButton(this, wxID_ANY, L"重新发布", wxDefaultPosition, wxDefaultSize, 0,
                              wxDefaultValidator, L"重新发布按钮");
  标为已发布按钮 = new wxButton(this, wxID_ANY, L"标为已发布", wxDefaultPosition, wxDefaultSize, 0,
                                wxDefaultValidator, L"标为已发布按钮");
  关闭按钮 = new wxButton(this, wxID_CLOSE, L"关闭", wxDefaultPosition, wxDefaultSize, 0,
                          wxDefaultValidator, L"关闭按钮");
  // The labels wrap at the list's width, so the window is no wider than it.
  说明标签->SetLabelText(Wrapped(说明标签, kExplanation, 发布列表->GetSize().x));

  ListAccess::Give(发布列表);
  SetAccessibleName(发布列表, kTitle);
  SetAccessibleName(重新发布按钮, L"重新发布");
  SetAccessibleName(标为已发布按钮, L"标为已发布");
  SetAccessibleName(关闭按钮, L"关闭");
  SetDialogRole(this, DialogRole::kDialog, kTitle, kExplanation);

  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->Add(重新发布按钮, 0, wxRIGHT, kMargin);
  buttons->Add(标为已发布按钮, 0);
  buttons->AddStretchSpacer();
  buttons->Add(关闭按钮, 0);
  auto* column = new wxBoxSizer(wxVERTICAL);
  column->Add(说明标签, 0, wxLEFT | wxRIGHT | wxTOP, kMargin);
  column->Add(发布列表, 1, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, kMargin);
  column->Add(状态标签, 0, wxLEFT | wxRIGHT | wxTOP, kMargin);
  column->Add(buttons, 0, wxEXPAND | wxALL, kMargin);
  SetSizerAndFit(column);
  SetEscapeId(wxID_CLOSE);

  重新发布按钮->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { ReleaseSelected(); });
  标为已发布按钮->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { MarkSelectedPublished(); });
  关闭按钮->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Close(); });
  // Modeless: closing ends the window (wx would only hide it).
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { Destroy(); });
  for (const auto type : {wxEVT_LIST_ITEM_SELECTED, wxEVT_LIST_ITEM_DESELECTED}) {
    发布列表->Bind(type, [this](wxListEvent& e) {
      UpdateButtons();
      e.Skip();
    });
  }
  // A run that ended meanwhile may have left doubts of its own.
  Bind(wxEVT_ACTIVATE, [this](wxActivateEvent& e) {
    if (e.GetActive()) Reload();
    e.Skip();
  });
}

void DoubtsDialog::Reload() {
  const std::vector<Text> keep = Selected();
  const std::set<Text> kept(keep.begin(), keep.end());
  // Listing first: a journal never read before is read by it.
  const std::vector<PublishJournal::DoubtEntry> entries = state_.journal.DoubtEntries();
  const Text loadError = state_.journal.LoadError();
  readable_ = loadError.empty();
  addresses_.clear();
  发布列表->Freeze();
  发布列表->DeleteAllItems();
  if (readable_) {
    for (const PublishJournal::DoubtEntry& entry : entries) {
      const long row = 发布列表->InsertItem(发布列表->GetItemCount(), DoubtTimeText(entry.time));
      发布列表->SetItem(row, 1, ToWx(entry.address));
      发布列表->SetItem(row, 2, ToWx(DoubtStageText(entry)));
      if (kept.count(entry.address) != 0) {
        发布列表->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
      }
      addresses_.push_back(entry.address);
    }
  }
  SizeColumns();
  发布列表->Thaw();
  // Doubts that are unknown are not shown as none: no list at all then.
  发布列表->Show(readable_);
  wxString status;
  if (!readable_) {
    status = L"发布记录无法读取，不知道哪些文章的发布结果未知：" + ToWx(loadError) +
             L"\n请让本程序能读取该文件后重新启动。";
  } else if (addresses_.empty()) {
    status = L"没有未确定的发布。";
  } else {
    status = wxString::Format(L"共 %zu 篇文章的发布结果未确定。", addresses_.size());
  }
  状态标签->SetLabelText(Wrapped(状态标签, status, 发布列表->GetSize().x));
  UpdateButtons();
  // The window grows to what its texts need now, never shrinks under the user.
  GetSizer()->Layout();
  const wxSize needed = GetSizer()->GetMinSize();
  SetMinClientSize(needed);
  const wxSize now = GetClientSize();
  if (now.x < needed.x || now.y < needed.y) {
    SetClientSize(std::max(now.x, needed.x), std::max(now.y, needed.y));
  }
  Layout();
}

void DoubtsDialog::SizeColumns() {
  // Each column as wide as its widest text, so nothing is cut off; a long
  // address makes the list scroll sideways.
  for (int column = 0; column < 发布列表->GetColumnCount(); ++column) {
    wxListItem head;
    head.SetMask(wxLIST_MASK_TEXT);
    发布列表->GetColumn(column, head);
    int width = 发布列表->GetTextExtent(head.GetText()).x;
    if (column == 0) width = std::max(width, 发布列表->GetTextExtent(L"0000-00-00 00:00:00").x);
    for (int row = 0; row < 发布列表->GetItemCount(); ++row) {
      width = std::max(width, 发布列表->GetTextExtent(发布列表->GetItemText(row, column)).x);
    }
    发布列表->SetColumnWidth(column, width + kCellPadding);
  }
}

void DoubtsDialog::UpdateButtons() {
  const bool chosen = readable_ && 发布列表->GetSelectedItemCount() > 0;
  重新发布按钮->Enable(chosen);
  标为已发布按钮->Enable(chosen);
}

std::vector<Text> DoubtsDialog::Selected() const {
  std::vector<Text> chosen;
  for (long row = 发布列表->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); row >= 0;
       row = 发布列表->GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) {
    if (static_cast<std::size_t>(row) < addresses_.size()) chosen.push_back(addresses_[row]);
  }
  return chosen;
}

void DoubtsDialog::Message(const wxString& text) {
  links_.message(this, text, InfoTitle());
}

bool DoubtsDialog::RefusedDuringRun(const wxString& what) {
  if (!links_.running || !links_.running()) return false;
  Message(L"任务正在运行中，发布记录正由它使用，现在不能" + what +
          L"。\n请先停止任务，待任务结束后再试。");
  return true;
}

bool DoubtsDialog::HoldRunDir(RunDirLock& own, const wxString& what) {
  if (links_.held != nullptr && links_.held->Held()) return true;
  if (own.Acquire(state_.runDir, RunDirLock::Holder::kWindow) == RunDirLock::Outcome::kHeld) {
    return true;
  }
  Message(L"现在不能" + what + L"：" + ToWx(own.Message()));
  return false;
}

void DoubtsDialog::ReleaseSelected() {
  const std::vector<Text> chosen = Selected();
  if (chosen.empty() || RefusedDuringRun(L"重新发布")) return;
  const wxString question = wxString::Format(
      L"选中的 %zu 篇文章将在下次运行任务时重新发布。\n"
      L"如果其中有文章其实已经发布到网站，它会被发布两次，请先到网站上核对。\n\n"
      L"确定要重新发布吗？",
      chosen.size());
  if (!ask(this, question, L"重新发布", L"重新发布")) return;
  RunDirLock own;  // released when the change is done
  if (!HoldRunDir(own, L"重新发布")) return;
  if (!state_.journal.ReleaseDoubts(chosen)) {
    Message(L"无法重新发布：" + ToWx(state_.journal.LastError()));
  }
  Reload();
}

void DoubtsDialog::MarkSelectedPublished() {
  const std::vector<Text> chosen = Selected();
  if (chosen.empty() || RefusedDuringRun(L"标为已发布")) return;
  if (links_.historyRead && !links_.historyRead()) {
    // The published lines would be saved over a history that was never read.
    const Text& reason = state_.log.LoadError();
    Message(reason.empty() ? wxString(L"运行记录没有读入，现在不能标为已发布。")
                           : L"运行记录无法读取，现在不能标为已发布：" + ToWx(reason));
    return;
  }
  RunDirLock own;
  if (!HoldRunDir(own, L"标为已发布")) return;
  const std::size_t before = state_.log.WholeText().size();
  const bool marked = state_.journal.MarkPublished(chosen, state_.log);
  // The lines are in the history even when saving it failed: the box shows
  // them, and the next save writes them.
  if (state_.log.WholeText().size() != before && links_.logGrew) links_.logGrew();
  if (!marked) Message(L"无法标为已发布：" + ToWx(state_.journal.LastError()));
  Reload();
}

}  // namespace xl
