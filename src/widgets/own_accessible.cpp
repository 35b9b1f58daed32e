/*
 * Replaces the get_accessible of a widget's GTK class with Wrapped. Widgets that have a maker in
 * their qdata get the maker's accessible, and others get the class's original one. Wrapped makes
 * the accessible on the first request and keeps it in the widget's qdata, and MadeAccessible only
 * reads it back.
 */
#include "widgets/own_accessible.hpp"

namespace xl {
namespace {

using GetAccessible = AtkObject* (*)(GtkWidget*);

GQuark MakerKey() {
  return g_quark_from_static_string("xl-accessible-maker");
}
GQuark MadeKey() {
  return g_quark_from_static_string("xl-accessible-made");
}
GQuark OriginalKey() {
  return g_quark_from_static_string("xl-original-get-accessible");
}

// Lives as long as the widget: GTK's accessibles connect to their widget's
// signals and are released only with it.
void ReleaseMade(gpointer data) {
  auto* accessible = static_cast<AtkObject*>(data);
  // The accessible is detached from its widget before the widget's reference to it is dropped.
  if (GTK_IS_ACCESSIBLE(accessible)) gtk_accessible_set_widget(GTK_ACCESSIBLE(accessible), nullptr);
  g_object_unref(accessible);
}

AtkObject* Wrapped(GtkWidget* widget) {
  if (auto* made = static_cast<AtkObject*>(g_object_get_qdata(G_OBJECT(widget), MadeKey()))) {
    return made;
  }
  if (auto* maker =
          static_cast<AccessibleMaker*>(g_object_get_qdata(G_OBJECT(widget), MakerKey()))) {
    AtkObject* made = maker->MakeAccessible(widget);
    g_object_set_qdata_full(G_OBJECT(widget), MadeKey(), made, ReleaseMade);
    return made;
  }
  // The original getter is stored on the type whose class was wrapped, so walking up the parents
  // finds it for that type and its subtypes.
  for (GType type = G_TYPE_FROM_INSTANCE(widget); type; type = g_type_parent(type)) {
    if (auto original = reinterpret_cast<GetAccessible>(g_type_get_qdata(type, OriginalKey()))) {
      return original(widget);
    }
  }
  return nullptr;
}

}  // namespace

void UseAccessibleMaker(GtkWidget* widget, AccessibleMaker* maker) {
  if (!widget) return;
  GtkWidgetClass* widgetClass = GTK_WIDGET_GET_CLASS(widget);
  // Wrapping only once keeps Wrapped from being stored as its own original.
  if (widgetClass->get_accessible != Wrapped) {
    g_type_set_qdata(G_TYPE_FROM_INSTANCE(widget), OriginalKey(),
                     reinterpret_cast<gpointer>(widgetClass->get_accessible));
    widgetClass->get_accessible = Wrapped;
  }
  g_object_set_qdata(G_OBJECT(widget), MakerKey(), maker);
}

void ForgetAccessibleMaker(GtkWidget* widget) {
  if (widget) g_object_set_qdata(G_OBJECT(widget), MakerKey(), nullptr);
}

AtkObject* MadeAccessible(GtkWidget* widget) {
  return widget ? static_cast<AtkObject*>(g_object_get_qdata(G_OBJECT(widget), MadeKey()))
                : nullptr;
}

}  // namespace xl
