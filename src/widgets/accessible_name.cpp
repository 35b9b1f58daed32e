#include "widgets/accessible_name.hpp"

#include <gtk/gtk.h>
#include <wx/window.h>

namespace xl {
namespace {

AtkObject* AccessibleOf(GtkWidget* widget) {
  return widget ? gtk_widget_get_accessible(widget) : nullptr;
}

void Name(GtkWidget* widget, const wxString& name) {
  if (AtkObject* accessible = AccessibleOf(widget)) {
    atk_object_set_name(accessible, name.utf8_str().data());
  }
}

}  // namespace

void SetAccessibleName(wxWindow* control, const wxString& name) {
  if (!control) return;
  GtkWidget* widget = control->GetHandle();
  Name(widget, name);
  // A multi-line text box is a scrolled window around the text view that
  // takes the focus: both carry the name.
  if (widget && GTK_IS_BIN(widget)) Name(gtk_bin_get_child(GTK_BIN(widget)), name);
  // The widget that takes the focus, where wx connects its events.
  if (GtkWidget* focus = control->GetConnectWidget(); focus && focus != widget) Name(focus, name);
  // Controls made of wx windows (the list's rows, the text view's area).
  for (wxWindow* part : control->GetChildren()) {
    if (part->AcceptsFocus()) Name(part->GetHandle(), name);
  }
}

wxString AccessibleName(wxWindow* control) {
  AtkObject* accessible = control ? AccessibleOf(control->GetHandle()) : nullptr;
  const char* name = accessible ? atk_object_get_name(accessible) : nullptr;
  return name ? wxString::FromUTF8(name) : wxString();
}

void SetDialogRole(wxWindow* window, DialogRole role, const wxString& title,
                   const wxString& message) {
  AtkObject* accessible = window ? AccessibleOf(window->GetHandle()) : nullptr;
  if (!accessible) return;
  atk_object_set_role(accessible, role == DialogRole::kAlert ? ATK_ROLE_ALERT : ATK_ROLE_DIALOG);
  atk_object_set_name(accessible, title.utf8_str().data());
  if (!message.empty()) atk_object_set_description(accessible, message.utf8_str().data());
}

}  // namespace xl
