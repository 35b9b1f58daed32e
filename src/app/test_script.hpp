// A script that drives the real window program from the inside, for its
// end-to-end test and for the screenshots that scripts/run takes. The program
// reads one only when the environment variable XINGLAN_TEST_SCRIPT names a
// file; users never meet it.
//
// The file is UTF-8, one command per line ("#" starts a comment):
//   wait MS            pause
//   tool N             the toolbar item with index N (3 "添加任务", 1 "开始任务")
//   row N              the task list's row N selected and focused, as a click does
//   page N             the open editor's page N (0 to 5)
//   set NAME VALUE     the control of that form name in the open editor: a
//                      box's text ("\n" for a line break), an encoding list's
//                      item, a check or radio button's state (1 or 0)
//   click NAME         a click on the button of that form name
//   tagrow N           a click on row N of the editor's tag list
//   shot FILE          a PNG of the open editor (of the main window when none)
//   quit               closes the main window
// Commands run one per timer tick on the window thread; a click or a toolbar
// command is posted, so a modal editor opened by it does not stop the script.
#pragma once

#include <wx/timer.h>
#include <wx/weakref.h>

#include <chrono>
#include <memory>
#include <vector>

#include "widgets/message_seam.hpp"

namespace xl {

class MainWindow;

class TestScript final : public wxTimer {
 public:
  TestScript(MainWindow& window, std::vector<wxString> lines);
  void Notify() override;

 private:
  void Run(const wxString& line);

  wxWeakRef<MainWindow> window_;
  std::vector<wxString> lines_;
  std::size_t next_ = 0;
  std::chrono::steady_clock::time_point resume_;
};

// The script named by XINGLAN_TEST_SCRIPT, started; null when none is named
// or it cannot be read.
std::unique_ptr<TestScript> StartTestScript(MainWindow& window);
// Message boxes of a scripted run: PrintingMessageSeam (widgets/message_seam.hpp).

}  // namespace xl
