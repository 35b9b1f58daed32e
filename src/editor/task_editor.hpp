// The task configuration window "任务配置": one collection task (its jza row)
// on six pages, with the content tags of the task on the second.
//
// Modal over the main window and created afresh at each opening: every
// control starts with its initial content, then the task named by the
// current task id is loaded ("-1": a new task, nothing loaded). Window
// thread only. Fetches of the tools run through TimedFetch with this
// window's event pump; a reply that arrives after the window was closed is
// dropped (Fetch gives nothing).
#pragma once

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/notebook.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <functional>
#include <optional>

#include "editor/address_page.hpp"
#include "editor/editor_support.hpp"
#include "editor/publish_page.hpp"
#include "editor/result_box.hpp"
#include "editor/tag_page.hpp"
#include "editor/text_pages.hpp"
#include "engine/process_state.hpp"
#include "widgets/announce.hpp"
#include "widgets/message_seam.hpp"

namespace xl {

class TaskEditor final : public wxDialog {
 public:
  struct Seams {
    MessageSeam message = DefaultMessageSeam();
    InputSeam input = DefaultInputSeam();
    ResultSeam result = DefaultResultSeam();     // what 测试采集 found
    ConfirmSeam confirm = DefaultConfirmSeam();  // 确定 / 取消 questions
    // What is announced for a screen reader (xl::Announce).
    std::function<void(wxWindow* near, const wxString& text)> announce = xl::Announce;
    std::function<void()> loadTaskList = [] {};  // the main window's task list load
    bool browsers = true;  // false: a label in place of the help page's browser
  };

  TaskEditor(wxWindow* parent, ProcessState& state, Seams seams);
  ~TaskEditor() override;

  // Fills the controls from the current task (done by the constructor).
  void Load();
  // "确定": checks the name, inserts or updates the task, reports, and on
  // success closes the window and reloads the task list.
  void Save();
  // "取消": closes; nothing is saved.
  void Cancel();
  // False once the window was closed (saved or cancelled).
  bool IsOpen() const { return open_; }

  // The task as the controls show it (id: the current task id).
  TaskRecord Values() const;
  // What the tools read from the window.
  Text SourceEncoding() const { return SelectedEncoding(组合框1); }
  ProcessState& State() { return state_; }
  // The boxes of the window: each gives the keyboard focus back to the
  // control that had it when the box opened.
  void Message(const wxString& text, const wxString& title = InfoTitle());
  std::optional<wxString> Ask(const wxString& title);
  // True when the user answered 确定.
  bool Confirm(const wxString& text, const wxString& title);
  // Has text announced: a result that appears where the focus is not.
  void Announce(const wxString& text);
  // A tool's result, of any length, in the result box titled "测试结果".
  void ShowResult(std::string_view value);
  void LoadTaskList() { seams_.loadTaskList(); }
  // A GET of the address through TimedFetch, the default time-out, decoded by
  // the source encoding; nothing when the window was closed meanwhile (the
  // caller must then touch nothing). A failed fetch gives "".
  std::optional<Text> FetchPage(const Text& address);
  // The same, with the status and the reason of a failure (failure ""
  // when a response came).
  struct Fetched {
    Text page;
    long status = 0;
    Text failure;
  };
  std::optional<Fetched> FetchPageWithStatus(const Text& address);

  // The pages, in their order, for walking them.
  std::vector<EditorPage*> Pages() const;
  // Where controls that are not in use wait, off the screen reader's view.
  ParkingLot& Parking() { return parking_; }
  // Escape: the 取消 on screen (the custom-text group's while it is shown).
  void Escape();
  // Ctrl+PageDown (forward) and Ctrl+PageUp: the next or previous page,
  // from wherever the focus is; focus inside the page moves with it.
  void TurnPage(bool forward);
  // Enter in a single-line box: the 确定 on screen (the custom-text group's
  // while it is shown). False when the focus is elsewhere.
  bool PressDefault();

  wxStaticText* 标签1 = nullptr;
  wxTextCtrl* 编辑框1 = nullptr;
  wxStaticText* 标签12 = nullptr;
  wxChoice* 组合框1 = nullptr;
  wxNotebook* 选择夹1 = nullptr;
  AddressPage* 采集网址页 = nullptr;
  TagPage* 采集内容页 = nullptr;
  PublishPage* 发布内容页 = nullptr;
  KeywordPage* 关键字替换页 = nullptr;
  InsertionPage* 随机插入页 = nullptr;
  FilterPage* 过滤页 = nullptr;
  wxButton* 按钮5 = nullptr;
  wxButton* 按钮6 = nullptr;

 private:
  void BuildControls();
  void NameTabsForScreenReaders();
  void FitToText();
  void Close(int code);

  ProcessState& state_;
  Seams seams_;
  ParkingLot parking_;
  DialogEventHost host_;
  bool open_ = true;
};

}  // namespace xl
