/*
 * Makes toolbar buttons report a shortcut through ATK and makes the status bar read as a status
 * bar. A shortcut is stored as qdata on the GTK button. The first time a button of a given
 * accessible class gets one, that class's `get_keybinding` is replaced by `KeyBinding`, and the
 * previous function is saved as qdata on the accessible's type. `KeyBinding` then answers for
 * buttons that have a binding and hands every other call to the saved function. `ToolKeyBinding`
 * reads back through ATK itself, so it goes through the same wrapper.
 */
#include "app/window_access.hpp"

#include <gtk/gtk-a11y.h>
#include <gtk/gtk.h>

namespace xl {
namespace {

using GetKeyBinding = const gchar* (*)(AtkAction*, gint);

// Interned from a static string, so each call returns the same quark.
GQuark BindingKey() {
  return g_quark_from_static_string("xl-key-binding");
}
GQuark OriginalKey() {
  return g_quark_from_static_string("xl-original-get-keybinding");
}

// ATK keeps one action table per accessible class: the button accessibles'
// get_keybinding is wrapped once for the process; a button given a binding
// here reports it, every other one GTK's own.
const gchar* KeyBinding(AtkAction* action, gint index) {
  GtkWidget* widget =
      GTK_IS_ACCESSIBLE(action) ? gtk_accessible_get_widget(GTK_ACCESSIBLE(action)) : nullptr;
  // Only action 0 is given the stored binding.
  if (widget && index == 0) {
    if (auto* binding =
            static_cast<const gchar*>(g_object_get_qdata(G_OBJECT(widget), BindingKey()))) {
      return binding;
    }
  }
  // Searches the instance's type and then its ancestors, because the saved original is kept on the
  // type of the accessible that was wrapped first.
  for (GType type = G_TYPE_FROM_INSTANCE(action); type; type = g_type_parent(type)) {
    if (auto original = reinterpret_cast<GetKeyBinding>(g_type_get_qdata(type, OriginalKey()))) {
      return original(action, index);
    }
  }
  // When no original is found, the reader gets no binding.
  return nullptr;
}

// Depth-first search for the first `GtkToolbar` at or below `widget`, since the wx handle may be a
// container around it. The list of children is freed after the search.
GtkToolbar* ToolbarWidget(GtkWidget* widget) {
  if (!widget) return nullptr;
  if (GTK_IS_TOOLBAR(widget)) return GTK_TOOLBAR(widget);
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GtkToolbar* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* child = children; child && !found; child = child->next) {
    found = ToolbarWidget(GTK_WIDGET(child->data));
  }
  g_list_free(children);
  return found;
}

// The button inside the tool item of the tool with that id.
GtkWidget* ToolButton(wxToolBar* toolbar, int id) {
  GtkToolbar* bar = toolbar ? ToolbarWidget(toolbar->GetHandle()) : nullptr;
  // The wx tool position is used directly as the index of the GTK tool item.
  const int pos = bar ? toolbar->GetToolPos(id) : wxNOT_FOUND;
  if (pos == wxNOT_FOUND) return nullptr;
  GtkToolItem* item = gtk_toolbar_get_nth_item(bar, pos);
  // The tool item is a bin whose child must be a button; otherwise null is returned.
  GtkWidget* button = item && GTK_IS_BIN(item) ? gtk_bin_get_child(GTK_BIN(item)) : nullptr;
  return button && GTK_IS_BUTTON(button) ? button : nullptr;
}

// "Shift+F5" -> "<Shift>F5", "Ctrl+N" -> "<Control>n", as GTK names accelerators.
wxString GtkAccelerator(const wxString& shortcut) {
  wxString rest = shortcut;
  wxString mods;
  for (const auto& [wx, gtk] : {std::pair<const char*, const char*>{"Ctrl+", "<Control>"},
                                {"Shift+", "<Shift>"},
                                {"Alt+", "<Alt>"}}) {
    // Prefixes are recognized only in this order. "Shift+Ctrl+N" strips only "Shift+", which gives
    // "<Shift>Ctrl+N".
    if (rest.StartsWith(wx, &rest)) mods += gtk;
  }
  // A single key is lowercased ("N" becomes "n"), while a longer name such as "F5" is kept as
  // written.
  return mods + (rest.length() == 1 ? rest.Lower() : rest);
}

}  // namespace

void GiveToolKeyBinding(wxToolBar* toolbar, int id, const wxString& shortcut) {
  GtkWidget* button = ToolButton(toolbar, id);
  if (!button || shortcut.empty()) return;
  // ";;" leaves the mnemonic and sequence fields empty, so "Shift+F5" becomes ";;<Shift>F5".
  const wxString binding = L";;" + GtkAccelerator(shortcut);
  // The copy is freed with `g_free` when it is replaced or when the button is destroyed.
  g_object_set_qdata_full(G_OBJECT(button), BindingKey(), g_strdup(binding.utf8_str().data()),
                          g_free);
  AtkObject* accessible = gtk_widget_get_accessible(button);
  if (!accessible || !ATK_IS_ACTION(accessible)) return;
  auto* iface = static_cast<AtkActionIface*>(
      g_type_interface_peek(G_OBJECT_GET_CLASS(accessible), ATK_TYPE_ACTION));
  // Comparing against `KeyBinding` keeps a second call from saving the wrapper as its own
  // original.
  if (iface && iface->get_keybinding != KeyBinding) {
    g_type_set_qdata(G_TYPE_FROM_INSTANCE(accessible), OriginalKey(),
                     reinterpret_cast<gpointer>(iface->get_keybinding));
    iface->get_keybinding = KeyBinding;
  }
}

wxString ToolKeyBinding(wxToolBar* toolbar, int id) {
  GtkWidget* button = ToolButton(toolbar, id);
  AtkObject* accessible = button ? gtk_widget_get_accessible(button) : nullptr;
  const gchar* binding = accessible && ATK_IS_ACTION(accessible)
                             ? atk_action_get_keybinding(ATK_ACTION(accessible), 0)
                             : nullptr;
  return binding ? wxString::FromUTF8(binding) : wxString();
}

void ShowStatus(wxStatusBar* bar, const wxString& text) {
  AtkObject* accessible =
      bar && bar->GetHandle() ? gtk_widget_get_accessible(bar->GetHandle()) : nullptr;
  if (!accessible) return;
  if (atk_object_get_role(accessible) != ATK_ROLE_STATUSBAR) {
    atk_object_set_role(accessible, ATK_ROLE_STATUSBAR);
  }
  // The accessible name is replaced with each call.
  atk_object_set_name(accessible, text.utf8_str().data());
}

}  // namespace xl
