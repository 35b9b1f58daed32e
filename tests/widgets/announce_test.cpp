// Announcements as the accessibility bus gets them: ATK's global event
// listener is what the bridge to the bus listens with, so every event seen
// here is one a screen reader hears (object:state-changed:showing of a
// notification, its name the text).
#include "widgets/announce.hpp"

#include <gtk/gtk.h>
#include <wx/button.h>

#include <string>
#include <vector>

#include "widgets_fixture.hpp"

namespace xl::testing {
namespace {

struct Heard {
  std::string role;
  std::string name;
  std::string state;
  bool value = false;
  AtkObject* parent = nullptr;
  bool showingNow = false;
};

// Every state change of any accessible while it lives.
class StateListener {
 public:
  StateListener() {
    id_ = atk_add_global_event_listener(OnEvent, "Atk:AtkObject:state-change");
    Instance() = this;
  }
  ~StateListener() {
    atk_remove_global_event_listener(id_);
    Instance() = nullptr;
  }
  // Notifications that became showing.
  std::vector<Heard> Announced() const {
    std::vector<Heard> shown;
    for (const Heard& h : heard_) {
      if (h.role == "notification" && h.state == "showing" && h.value) shown.push_back(h);
    }
    return shown;
  }

 private:
  static StateListener*& Instance() {
    static StateListener* current = nullptr;
    return current;
  }
  static gboolean OnEvent(GSignalInvocationHint*, guint count, const GValue* values, gpointer) {
    if (!Instance() || count < 3) return TRUE;
    auto* object = ATK_OBJECT(g_value_get_object(&values[0]));
    Heard h;
    h.role = atk_role_get_name(atk_object_get_role(object));
    const char* name = atk_object_get_name(object);
    h.name = name ? name : "";
    h.state = g_value_get_string(&values[1]);
    h.value = g_value_get_boolean(&values[2]);
    h.parent = atk_object_get_parent(object);
    AtkStateSet* states = atk_object_ref_state_set(object);
    h.showingNow = atk_state_set_contains_state(states, ATK_STATE_SHOWING);
    g_object_unref(states);
    Instance()->heard_.push_back(h);
    return TRUE;
  }

  guint id_ = 0;
  std::vector<Heard> heard_;
};

TEST(AnnounceTest, TextIsSpokenAsANotificationOfTheWindowEachTimeWithoutMovingFocus) {
  ShownFrame frame(L"主窗口");
  auto* button = new wxButton(frame.get(), wxID_ANY, L"开始");
  button->SetFocus();
  Pump(50);
  StateListener listener;
  const wxString text = L"采集完成：共 3 篇文章";
  Announce(button, text);
  Announce(button, text);  // the same result again: heard again
  Announce(frame.get(), L"列表已生成");
  Pump(50);

  const std::vector<Heard> heard = listener.Announced();
  ASSERT_EQ(heard.size(), 3u);
  const std::string utf8 = text.utf8_string();
  for (const Heard& h : heard) {
    EXPECT_EQ(h.parent, gtk_widget_get_accessible(frame->GetHandle()));
    EXPECT_TRUE(h.showingNow);
  }
  EXPECT_EQ(heard[0].name, utf8);
  EXPECT_EQ(heard[1].name, utf8);
  EXPECT_EQ(heard[2].name, wxString(L"列表已生成").utf8_string());
  EXPECT_EQ(wxWindow::FindFocus(), button);
}

TEST(AnnounceTest, NothingWithoutAWindowOrText) {
  ShownFrame frame(L"主窗口");
  StateListener listener;
  Announce(nullptr, L"无处可说");
  Announce(frame.get(), wxString());
  Pump(20);
  EXPECT_TRUE(listener.Announced().empty());
}

}  // namespace
}  // namespace xl::testing
