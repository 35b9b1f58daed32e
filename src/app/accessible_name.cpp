#include "app/accessible_name.hpp"

#include <dlfcn.h>
#include <wx/window.h>

namespace xl {
namespace {

// GTK's accessibility entry points (ATK), looked up in the already loaded
// toolkit, as wx offers no call for them on GTK.
template <typename F>
F Lookup(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
}

void* AccessibleOf(void* widget) {
  using GetAccessible = void* (*)(void*);
  static const auto get = Lookup<GetAccessible>("gtk_widget_get_accessible");
  return widget && get ? get(widget) : nullptr;
}

// A multi-line text box is a scrolled window around the text view that takes
// the focus: both carry the name.
void* InnerChild(void* widget) {
  using GetType = unsigned long (*)();
  using IsA = int (*)(void*, unsigned long);
  using GetChild = void* (*)(void*);
  static const auto binType = Lookup<GetType>("gtk_bin_get_type");
  static const auto isA = Lookup<IsA>("g_type_check_instance_is_a");
  static const auto child = Lookup<GetChild>("gtk_bin_get_child");
  if (!binType || !isA || !child || !widget || !isA(widget, binType())) return nullptr;
  return child(widget);
}

void Name(void* widget, const wxString& name) {
  using SetName = void (*)(void*, const char*);
  static const auto set = Lookup<SetName>("atk_object_set_name");
  if (void* accessible = AccessibleOf(widget); accessible && set) {
    set(accessible, name.utf8_str().data());
  }
}

}  // namespace

void SetAccessibleName(wxWindow* control, const wxString& name) {
  if (!control) return;
  void* widget = control->GetHandle();
  Name(widget, name);
  Name(InnerChild(widget), name);
  // The widget that takes the focus, where wx connects its events.
  if (void* focus = control->GetConnectWidget(); focus && focus != widget) Name(focus, name);
  // Controls made of wx windows (the list's rows, the text view's area).
  for (wxWindow* part : control->GetChildren()) {
    if (part->AcceptsFocus()) Name(part->GetHandle(), name);
  }
}

wxString AccessibleName(wxWindow* control) {
  using GetName = const char* (*)(void*);
  static const auto get = Lookup<GetName>("atk_object_get_name");
  void* accessible = control ? AccessibleOf(control->GetHandle()) : nullptr;
  const char* name = accessible && get ? get(accessible) : nullptr;
  return name ? wxString::FromUTF8(name) : wxString();
}

}  // namespace xl
