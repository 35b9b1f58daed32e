// The message box as a screen reader gets it (ATK, what the accessibility bus
// serves) and as GTK draws it, under the C locale.
#include "widgets/message_seam.hpp"

#include <wx/dialog.h>
#include <wx/timer.h>

#include "gtk_shown.hpp"
#include "widgets/accessible_name.hpp"
#include "widgets_fixture.hpp"

namespace xl::testing {
namespace {

TEST(MessageSeamTest, MessageBoxIsAnAlertWithItsMessageAndAChineseButton) {
  ShownFrame window(L"主窗口");
  const wxString message = L"连接数据库失败！\n第二行";
  std::string role;
  wxString name, description;
  std::vector<wxString> labels, buttons;
  wxTimer reader;
  reader.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    for (wxWindow* w : wxTopLevelWindows) {
      auto* dialog = dynamic_cast<wxDialog*>(w);
      if (!dialog || !dialog->IsModal()) continue;
      role = AccessibleRole(dialog);
      name = AccessibleName(dialog);
      description = AccessibleDescription(dialog);
      labels = DrawnLabels(dialog);
      for (wxWindow* button : ButtonsIn(dialog)) buttons.push_back(DrawnButtonLabel(button));
      dialog->EndModal(wxID_OK);
    }
  });
  reader.Start(20);
  DefaultMessageSeam()(window.get(), message, InfoTitle());
  reader.Stop();
  EXPECT_EQ(role, "alert");
  EXPECT_EQ(name, InfoTitle());
  EXPECT_EQ(description, message);
  wxString shown;
  for (const wxString& label : labels) shown += label + "\n";
  EXPECT_TRUE(shown.Contains(message)) << shown.utf8_string();
  EXPECT_EQ(buttons, std::vector<wxString>{L"确定"});
}

}  // namespace
}  // namespace xl::testing
