// The context menu GTK gives every text field, as a screen reader reads its
// items (ATK names), under the C locale where GTK words them in English.
#include "widgets/chinese_ui.hpp"

#include <gtk/gtk.h>
#include <wx/textctrl.h>

#include <string>
#include <vector>

#include "widgets/integer_box.hpp"
#include "widgets_fixture.hpp"

namespace xl::testing {
namespace {

// The shown context menu's items: their names as ATK reports them.
std::vector<std::string> ShownMenuItems() {
  std::vector<std::string> names;
  GList* windows = gtk_window_list_toplevels();
  for (GList* at = windows; at; at = at->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(at->data));
    if (!child || !GTK_IS_MENU(child) || !gtk_widget_get_mapped(child)) continue;
    GList* items = gtk_container_get_children(GTK_CONTAINER(child));
    for (GList* item = items; item; item = item->next) {
      if (GTK_IS_SEPARATOR_MENU_ITEM(item->data)) continue;
      const char* name = atk_object_get_name(gtk_widget_get_accessible(GTK_WIDGET(item->data)));
      names.emplace_back(name ? name : "");
    }
    g_list_free(items);
    gtk_menu_popdown(GTK_MENU(child));
  }
  g_list_free(windows);
  return names;
}

struct BoxCase {
  const char* what;
  wxTextCtrl* (*make)(wxWindow* parent);
};

wxTextCtrl* Box(wxWindow* parent, long style) {
  return new wxTextCtrl(parent, wxID_ANY, L"文字", wxDefaultPosition, wxSize(200, 80), style);
}

class ContextMenuTest : public ::testing::TestWithParam<BoxCase> {};

// Shift+F10, the keyboard's way to a context menu, reaches the field as
// GTK's "popup-menu".
TEST_P(ContextMenuTest, ItemsReadInChinese) {
  ShownFrame frame(L"主窗口");
  wxTextCtrl* box = GetParam().make(frame.get());
  box->SetFocus();
  Pump(50);
  gboolean shown = FALSE;
  g_signal_emit_by_name(box->GetConnectWidget(), "popup-menu", &shown);
  std::vector<std::string> items;
  PumpUntil([&] { return !(items = ShownMenuItems()).empty(); }, 3000);
  std::vector<std::string> expected;
  for (const wchar_t* item :
       {L"剪切(T)", L"复制(C)", L"粘贴(P)", L"删除(D)", L"全选(A)", L"插入表情符号(E)"}) {
    expected.push_back(wxString(item).utf8_string());
  }
  EXPECT_EQ(items, expected);
}

INSTANTIATE_TEST_SUITE_P(
    TextFields, ContextMenuTest,
    ::testing::Values(BoxCase{"Line", [](wxWindow* p) { return Box(p, 0); }},
                      BoxCase{"Lines", [](wxWindow* p) { return Box(p, wxTE_MULTILINE); }},
                      BoxCase{"ReadOnlyLines",
                              [](wxWindow* p) { return Box(p, wxTE_MULTILINE | wxTE_READONLY); }},
                      BoxCase{"Number",
                              [](wxWindow* p) -> wxTextCtrl* {
                                return new IntegerBox(p, 5, 0, 59, wxDefaultPosition,
                                                      wxSize(60, 24));
                              }}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace xl::testing
