// The program's question box (MainWindow::QuestionSeam).
// clang-format off
#include <wx/msgdlg.h>  // before the generic dialog, which builds on it
#include <wx/generic/msgdlgg.h>
// clang-format on

#include <cstdio>
#include <cstdlib>

#include "app/main_window.hpp"
#include "widgets/accessible_name.hpp"

namespace xl {

MainWindow::QuestionSeam ProgramQuestionSeam() {
  const char* script = std::getenv("XINGLAN_TEST_SCRIPT");
  if (script != nullptr && *script != '\0') {
    // Nothing to click in a scripted run: the question is printed and taken as 确定.
    return [](wxWindow*, const wxString& text, const wxString& title) {
      wxString shown = text;
      shown.Replace("\n", "\\n");
      std::printf("%s|%s|%s\n", title.utf8_str().data(), shown.utf8_str().data(),
                  wxString(L"确定").utf8_str().data());
      std::fflush(stdout);
      return true;
    };
  }
  return [](wxWindow* parent, const wxString& text, const wxString& title) {
    // As the message box (message_seam.cpp): wx's own dialog with the role
    // of the toolkit's; 取消 is the default, so Enter never deletes unasked.
    wxGenericMessageDialog dialog(parent, text, title,
                                  wxOK | wxCANCEL | wxCANCEL_DEFAULT | wxICON_QUESTION | wxCENTRE);
    dialog.SetOKCancelLabels(L"确定", L"取消");
    dialog.Bind(wxEVT_INIT_DIALOG, [&](wxInitDialogEvent& e) {
      SetDialogRole(&dialog, DialogRole::kAlert, title, text);
      e.Skip();
    });
    return dialog.ShowModal() == wxID_OK;
  };
}

}  // namespace xl
