#include "widgets/announce.hpp"

#include <gtk/gtk.h>
#include <wx/toplevel.h>
#include <wx/window.h>

// An announcement is an accessible of its own, a notification whose name is
// the text, child of the top-level window's accessible: a screen reader
// speaks a notification when it becomes showing, wherever the focus is. The
// toolkit's ATK has no call of its own for this.
//
// Each announcement is a new object, so the same text said twice is heard
// twice (a reader keeps no name of it from before); the window keeps the
// latest one alive until the next replaces it or the window goes. GObject's
// type macros keep the type and its parent class in statics, as every
// GObject type does.
extern "C" {
struct XlAnnouncement {
  AtkObject parent;
  gboolean shown;
};
struct XlAnnouncementClass {
  AtkObjectClass parent;
};
}

G_DEFINE_TYPE(XlAnnouncement, xl_announcement, ATK_TYPE_OBJECT)

namespace {

AtkStateSet* RefStateSet(AtkObject* object) {
  AtkStateSet* states = ATK_OBJECT_CLASS(xl_announcement_parent_class)->ref_state_set(object);
  if (reinterpret_cast<XlAnnouncement*>(object)->shown) {
    atk_state_set_add_state(states, ATK_STATE_VISIBLE);
    atk_state_set_add_state(states, ATK_STATE_SHOWING);
  }
  return states;
}

GQuark LatestKey() {
  return g_quark_from_static_string("xl-latest-announcement");
}

}  // namespace

static void xl_announcement_class_init(XlAnnouncementClass* klass) {
  ATK_OBJECT_CLASS(klass)->ref_state_set = RefStateSet;
}

static void xl_announcement_init(XlAnnouncement* self) {
  self->shown = FALSE;
}

namespace xl {

void Announce(wxWindow* near, const wxString& text) {
  wxWindow* top = near ? wxGetTopLevelParent(near) : nullptr;
  GtkWidget* widget = top ? top->GetHandle() : nullptr;
  AtkObject* window = widget ? gtk_widget_get_accessible(widget) : nullptr;
  if (!window || text.empty()) return;
  auto* note = static_cast<AtkObject*>(g_object_new(xl_announcement_get_type(), nullptr));
  atk_object_set_role(note, ATK_ROLE_NOTIFICATION);
  atk_object_set_name(note, text.utf8_str().data());
  atk_object_set_parent(note, window);
  reinterpret_cast<XlAnnouncement*>(note)->shown = TRUE;
  atk_object_notify_state_change(note, ATK_STATE_SHOWING, TRUE);
  // Replaces (and releases) the one before.
  g_object_set_qdata_full(G_OBJECT(widget), LatestKey(), note, g_object_unref);
}

}  // namespace xl
