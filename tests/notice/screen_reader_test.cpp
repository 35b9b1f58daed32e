// The notice and update windows as they are drawn and as a screen reader
// gets them: the update window's three lines above its buttons, the notice's
// close sign named for what it does, and the updater's failure box read
// through the accessibility bus under the C locale.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <wx/app.h>
#include <wx/evtloop.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "notice/notice_window.hpp"
#include "notice/update_window.hpp"

extern char** environ;

namespace xl {
namespace {

void Pump(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    wxEventLoopBase::GetActive()->YieldFor(wxEVT_CATEGORY_ALL);
    wxTheApp->ProcessIdle();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

TEST(UpdateWindowShown, ItsThreeLinesFitAboveTheButtons) {
  auto* w = new UpdateWindow(nullptr);
  w->Show();
  Pump(100);
  GtkWidget* label = w->标签1->GetHandle();
  ASSERT_TRUE(GTK_IS_LABEL(label));
  PangoLayout* layout = gtk_label_get_layout(GTK_LABEL(label));
  EXPECT_EQ(pango_layout_get_line_count(layout), 3);
  PangoRectangle logical{};
  pango_layout_get_pixel_extents(layout, nullptr, &logical);
  // Drawn from the label's top: all of it inside the label, the label above the buttons.
  EXPECT_LE(logical.height, w->标签1->GetSize().y);
  EXPECT_LE(w->标签1->GetRect().GetBottom(), w->按钮1->GetPosition().y);
  w->Destroy();
  Pump(20);
}

TEST(NoticeWindowShown, CloseSignIsNamedForWhatItDoes) {
  NoticeWindow::Options options;
  options.browser = false;
  options.screen = wxSize(1920, 1080);
  auto* w = new NoticeWindow(nullptr, "notice.html", options);
  AtkObject* sign = gtk_widget_get_accessible(w->标签1->GetHandle());
  EXPECT_STREQ(atk_object_get_name(sign), wxString(L"关闭").utf8_str().data());
  w->Destroy();
  Pump(20);
}

// A screen reader hears the notice appear: a notification named 最新的通知
// becomes showing (the event a reader presents without the focus moving).
TEST(NoticeWindowShown, AppearsAsANotificationAReaderHears) {
  struct Heard {
    std::vector<std::string> names;
  } heard;
  g_type_class_unref(g_type_class_ref(ATK_TYPE_OBJECT));  // its signals registered
  const guint signal = g_signal_lookup("state-change", ATK_TYPE_OBJECT);
  const gulong hook = g_signal_add_emission_hook(
      signal, 0,
      +[](GSignalInvocationHint*, guint count, const GValue* values, gpointer data) -> gboolean {
        if (count < 3) return TRUE;
        auto* object = ATK_OBJECT(g_value_get_object(&values[0]));
        const gchar* state = g_value_get_string(&values[1]);
        if (object && state && std::string(state) == "showing" && g_value_get_boolean(&values[2]) &&
            atk_object_get_role(object) == ATK_ROLE_NOTIFICATION) {
          const gchar* name = atk_object_get_name(object);
          static_cast<Heard*>(data)->names.push_back(name ? name : "");
        }
        return TRUE;
      },
      &heard, nullptr);
  NoticeWindow::Options options;
  options.browser = false;
  options.screen = wxSize(1920, 1080);
  auto* w = new NoticeWindow(nullptr, "notice.html", options);
  Pump(200);
  g_signal_remove_emission_hook(signal, hook);
  EXPECT_EQ(heard.names, std::vector<std::string>{reinterpret_cast<const char*>(u8"最新的通知")});
  // Its close control takes the focus.
  EXPECT_TRUE(w->标签1->AcceptsFocus());
  AtkObject* close = gtk_widget_get_accessible(w->标签1->GetHandle());
  EXPECT_EQ(atk_object_get_role(close), ATK_ROLE_PUSH_BUTTON);
  AtkStateSet* states = atk_object_ref_state_set(close);
  EXPECT_TRUE(atk_state_set_contains_state(states, ATK_STATE_FOCUSABLE));
  g_object_unref(states);
  w->Destroy();
  Pump(20);
}

// What the accessibility bus shows of process pid, as atspi_tree.py prints
// it, while this process keeps pumping its own events.
std::string BusTree(pid_t pid) {
  const std::string command =
      std::string(XL_SOURCE_DIR) + "/tests/notice/atspi_tree.py " + std::to_string(pid) + " 20";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return {};
  std::string out;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  ::pclose(pipe);
  return out;
}

// The updater run in a directory without a branding record fails at once
// and shows its box; under the C locale GTK's own button would read "OK".
TEST(UpdaterFailureBox, IsAnAlertWithAChineseButtonOnTheBus) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("xl_updater_box_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path program = dir / "Auto.exe";
  fs::copy_file(fs::path(XL_BINARY_DIR) / "bin" / "xinglan-updater", program);

  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (entry.rfind("LANG=", 0) == 0 || entry.rfind("LC_", 0) == 0 ||
        entry.rfind("LANGUAGE=", 0) == 0 || entry.rfind("NO_AT_BRIDGE=", 0) == 0) {
      continue;
    }
    env.push_back(entry);
  }
  env.push_back("LC_ALL=C.UTF-8");
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const std::string path = program.string();
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, envp.data()), 0);

  const std::string tree = BusTree(pid);
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  fs::remove_all(dir);

  const auto has = [&tree](const std::string& line) {
    return tree.find(line) != std::string::npos;
  };
  EXPECT_TRUE(has(reinterpret_cast<const char*>(u8"|alert|软件自动更新程序|"))) << tree;
  EXPECT_TRUE(has(reinterpret_cast<const char*>(u8"|push button|确定|"))) << tree;
  EXPECT_FALSE(has("|push button|OK|")) << tree;
  EXPECT_TRUE(has(reinterpret_cast<const char*>(u8"更新失败：无法打开品牌记录文件 ") +
                  (dir / "OEM.edb").string()))
      << tree;
}

}  // namespace
}  // namespace xl
