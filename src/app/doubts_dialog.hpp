// The window "未确定的发布": the articles whose publish result is unknown (a
// run ended while their POST was under way), which no run posts again until
// the user decides, one by one: "重新发布" releases them (the next run posts
// them, twice if one did reach the site), "标为已发布" records them as
// published without posting (their published lines join the run history and
// 日志.log).
//
// Modeless, one at a time, over the main window; opened from the task list's
// pop-up menu and from the progress box's. It lists the publish journal as
// this process knows it, which every change reaches only after it is on file,
// so the list is the file's; it is listed afresh when it opens, when it
// becomes active and after each change. A journal that could not be read
// lists nothing: its doubts are unknown, not none, and the window says why.
//
// A run owns the journal while it lasts (its POST threads write it): both
// changes are refused then. Outside a run a change holds the run directory
// for its length, as `xinglan-cli doubts --retry` does: the window program
// holds it for its whole life already; a window opened without that hold
// (tests) takes it for the change and is turned away, with the holder named,
// when another program has it.
//
// Window thread only.
#pragma once

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/listctrl.h>
#include <wx/stattext.h>

#include <functional>
#include <vector>

#include "engine/process_state.hpp"
#include "engine/run_dir_lock.hpp"
#include "widgets/message_seam.hpp"

namespace xl {

// A question with two answers: parent, text, title and the label of the
// button that goes ahead (the other one is "取消"); true when the user went
// ahead.
using QuestionSeam = std::function<bool(wxWindow* parent, const wxString& text,
                                        const wxString& title, const wxString& goAhead)>;
// The program's own: a modal box read as an alert, "取消" the default.
QuestionSeam DefaultQuestionSeam();

// Local time of unix seconds as "YYYY-MM-DD HH:MM:SS"; "未知" for 0.
wxString DoubtTimeText(std::int64_t unixSeconds);

class DoubtsDialog final : public wxDialog {
 public:
  // What the window lends the dialog.
  struct Links {
    MessageSeam message;
    std::function<bool()> running;      // a run is going on (it owns the journal)
    std::function<void()> logGrew;      // the history grew: the progress box shows it
    std::function<bool()> historyRead;  // the run history was read (it may be saved)
    const RunDirLock* held = nullptr;   // this process's hold on the run directory, if any
  };

  DoubtsDialog(wxWindow* parent, ProcessState& state, Links links);

  // Lists the journal's doubts again, keeping the rows still there selected.
  void Reload();
  // The buttons: the rows selected, released or marked published.
  void ReleaseSelected();
  void MarkSelectedPublished();

  // The rows' addresses, in the list's order (GBK).
  const std::vector<Text>& Addresses() const { return addresses_; }

  // Asked before a release; unset: the program's own.
  QuestionSeam ask = DefaultQuestionSeam();

  wxStaticText* 说明标签 = nullptr;
  wxListCtrl* 发布列表 = nullptr;
  wxStaticText* 状态标签 = nullptr;
  wxButton* 重新发布按钮 = nullptr;
  wxButton* 标为已发布按钮 = nullptr;
  wxButton* 关闭按钮 = nullptr;

 private:
  void BuildControls();
  void SizeColumns();
  void UpdateButtons();
  std::vector<Text> Selected() const;
  // False, after saying so, while a run is going on; what names the change.
  bool RefusedDuringRun(const wxString& what);
  // The run directory is this process's for the change: the window's hold
  // or own, taken here. False, after saying who holds it, when it is not.
  bool HoldRunDir(RunDirLock& own, const wxString& what);
  void Message(const wxString& text);

  ProcessState& state_;
  Links links_;
  std::vector<Text> addresses_;
  bool readable_ = false;  // the journal was read: the list is its doubts
};

}  // namespace xl
