#include <wx/toplevel.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "app/app.hpp"
#include "app/editor_link.hpp"
#include "app/main_window.hpp"
#include "app/test_script.hpp"
#include "editor/help_page.hpp"
#include "updater/version.hpp"

namespace {

// The window program: the shell of xl_app with the task editor wired into
// the main window's "添加任务" and "修改任务".
class WindowProgram : public xl::XinglanApp {
 public:
  bool OnInit() override {
    if (!XinglanApp::OnInit()) return false;
    for (wxWindow* window : wxTopLevelWindows) {
      auto* main = dynamic_cast<xl::MainWindow*>(window);
      if (!main) continue;
      xl::WriteFilterHelpIfMissing(main->State().runDir);
      script_ = xl::StartTestScript(*main);
      xl::ConnectTaskEditor(*main, script_ ? xl::PrintingMessageSeam() : xl::DefaultMessageSeam());
    }
    return true;
  }
  int OnExit() override {
    script_.reset();
    return XinglanApp::OnExit();
  }

 private:
  std::unique_ptr<xl::TestScript> script_;  // only for the program's own tests
};

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(WindowProgram);

int main(int argc, char** argv) {
  // Answered before the toolkit starts, so it needs no display.
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("xinglan %s\n", xl::ProgramVersion());
    return 0;
  }
  return wxEntry(argc, argv);
}
