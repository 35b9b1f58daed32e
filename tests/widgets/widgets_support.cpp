#include <wx/app.h>
#include <wx/evtloop.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "gui_test_main.hpp"
#include "widgets/chinese_ui.hpp"
#include "widgets_fixture.hpp"

namespace xl::testing {

ShownFrame::ShownFrame(const wxString& title) : frame_(new wxFrame(nullptr, wxID_ANY, title)) {
  frame_->Show();
  Pump(20);
}

ShownFrame::~ShownFrame() {
  frame_->Destroy();
  Pump(20);
}

}  // namespace xl::testing

int main(int argc, char** argv) {
  // Where Chinese labels are hardest: GTK's own texts follow the locale, C.
  setenv("LC_ALL", "C.UTF-8", 1);
  unsetenv("LANGUAGE");
  return xl::testing::RunGuiTests(argc, argv, [] { xl::UseChineseTranslations(); });
}
