/*
 * Test helpers that inspect wxWidgets windows through GTK: the label text GTK actually draws
 * inside a widget, the ATK role and description that assistive tools see, the wxButton windows
 * below a window, and the whole ATK hierarchy from its root flattened into a list. Functions
 * taking a window return an empty result when it or its native handle is null.
 */
#include "gtk_shown.hpp"

#include <gtk/gtk.h>
#include <wx/button.h>
#include <wx/window.h>

namespace xl::testing {
namespace {

// Recursion stops at a label: its text is taken and its children are not visited.
// gtk_container_forall also reaches internal children, such as a button's own label.
void CollectLabels(GtkWidget* widget, std::vector<wxString>& out) {
  if (GTK_IS_LABEL(widget)) {
    out.push_back(wxString::FromUTF8(gtk_label_get_text(GTK_LABEL(widget))));
    return;
  }
  if (GTK_IS_CONTAINER(widget)) {
    gtk_container_forall(
        GTK_CONTAINER(widget),
        [](GtkWidget* child, gpointer data) {
          CollectLabels(child, *static_cast<std::vector<wxString>*>(data));
        },
        &out);
  }
}

AtkObject* AccessibleOf(wxWindow* window) {
  GtkWidget* widget = window ? window->GetHandle() : nullptr;
  return widget ? gtk_widget_get_accessible(widget) : nullptr;
}

// Records nodes in pre-order and stops below depth 60; the state set and each child are references
// that are released after use.
void Walk(AtkObject* object, std::vector<AccessibleNode>& tree, int depth) {
  if (depth > 60) return;
  AccessibleNode node;
  node.role = atk_role_get_name(atk_object_get_role(object));
  const char* text = atk_object_get_name(object);
  node.name = text ? wxString::FromUTF8(text) : wxString();
  AtkStateSet* states = atk_object_ref_state_set(object);
  node.showing = states && atk_state_set_contains_state(states, ATK_STATE_SHOWING);
  if (states) g_object_unref(states);
  tree.push_back(node);
  for (int i = 0, n = atk_object_get_n_accessible_children(object); i < n; ++i) {
    if (AtkObject* child = atk_object_ref_accessible_child(object, i)) {
      Walk(child, tree, depth + 1);
      g_object_unref(child);
    }
  }
}

// Recursion also continues into the children of a button.
void CollectButtons(wxWindow* window, std::vector<wxWindow*>& out) {
  for (wxWindow* child : window->GetChildren()) {
    if (dynamic_cast<wxButton*>(child)) out.push_back(child);
    CollectButtons(child, out);
  }
}

}  // namespace

std::vector<wxString> DrawnLabels(wxWindow* window) {
  std::vector<wxString> labels;
  if (window && window->GetHandle()) CollectLabels(window->GetHandle(), labels);
  return labels;
}

// The first label found in traversal order counts as the button's text.
wxString DrawnButtonLabel(wxWindow* button) {
  const std::vector<wxString> labels = DrawnLabels(button);
  return labels.empty() ? wxString() : labels.front();
}

std::string AccessibleRole(wxWindow* window) {
  AtkObject* accessible = AccessibleOf(window);
  return accessible ? atk_role_get_name(atk_object_get_role(accessible)) : "";
}

wxString AccessibleDescription(wxWindow* window) {
  AtkObject* accessible = AccessibleOf(window);
  const char* text = accessible ? atk_object_get_description(accessible) : nullptr;
  return text ? wxString::FromUTF8(text) : wxString();
}

std::vector<wxWindow*> ButtonsIn(wxWindow* window) {
  std::vector<wxWindow*> buttons;
  if (window) CollectButtons(window, buttons);
  return buttons;
}

std::vector<AccessibleNode> AccessibleTree() {
  std::vector<AccessibleNode> tree;
  if (AtkObject* root = atk_get_root()) Walk(root, tree, 0);
  return tree;
}

}  // namespace xl::testing
