#include "notice/updater_box/update_failure_box.hpp"

#include <gtk/gtk.h>
#include <wx/app.h>
#include <wx/init.h>
#include <wx/msgdlg.h>

#include <cstdlib>

#include "text/encoding.hpp"

namespace xl {

void ShowUpdateFailure(int argc, char** argv, const Text& reason) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return;
  wxApp::SetInstance(new wxApp());
  if (!wxEntryStart(argc, argv)) return;
  wxTheApp->CallOnInit();
  // The toolkit's message box (an alert with its message, for a screen
  // reader), its button labelled here: GTK's own "OK" follows the system
  // locale, which is often C where the updater runs.
  wxMessageDialog box(nullptr, wxString::FromUTF8(GbkTextToUtf8("更新失败：" + reason)),
                      L"软件自动更新程序", wxOK | wxICON_ERROR | wxCENTRE);
  box.SetOKLabel(L"确定");
  // GTK names the alert by its kind ("Error", in the system's language); a
  // screen reader announces the box's own title instead. The toolkit's
  // window exists once the box is shown.
  wxTheApp->CallAfter([&box] {
    if (GtkWidget* widget = box.GetHandle()) {
      atk_object_set_name(gtk_widget_get_accessible(widget),
                          wxString(L"软件自动更新程序").utf8_str().data());
    }
  });
  box.ShowModal();
  wxEntryCleanup();
}

}  // namespace xl
