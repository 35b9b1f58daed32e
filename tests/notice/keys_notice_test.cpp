// The notice window by keys under a window manager: it appears without
// taking the focus, Alt+Tab reaches it, its close button has the focus there
// and closes it from the keyboard.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/uiaction.h>
#include <wx/weakref.h>

#include <chrono>
#include <functional>
#include <thread>

#include "notice/notice_window.hpp"

namespace xl {
namespace {

// Runs the active event loop, including idle handlers, until done holds or ms milliseconds pass,
// and returns false on timeout. It needs an active event loop, since GetActive() is used without a
// check.
bool PumpUntil(const std::function<bool()>& done, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    wxEventLoopBase::GetActive()->YieldFor(wxEVT_CATEGORY_ALL);
    wxTheApp->ProcessIdle();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

TEST(KeysNotice, AltTabReachesItAndItsCloseButtonClosesIt) {
  struct Case {
    const char* name;
    int key;
  };
  // Both keys must close the notice once Alt+Tab has given its close button the focus.
  for (const Case& c : {Case{"space on 关闭", WXK_SPACE}, Case{"escape", WXK_ESCAPE}}) {
    SCOPED_TRACE(c.name);
    // The frame and its focused button come first, so the test can show the notice leaves both
    // alone.
    auto* main = new wxFrame(nullptr, wxID_ANY, "main", wxPoint(50, 50), wxSize(300, 200));
    auto* button = new wxButton(main, wxID_ANY, "here");
    main->Show();
    main->Raise();
    ASSERT_TRUE(PumpUntil([&] { return main->IsActive(); }, 5000));
    button->SetFocus();
    ASSERT_TRUE(PumpUntil([&] { return wxWindow::FindFocus() == button; }, 3000));

    NoticeWindow::Options options;
    options.browser = false;
    // A stay of a minute keeps the notice from closing itself while the test runs.
    options.settledMs = 60000;
    // The weak reference turns null once the notice is destroyed, which the end of the loop waits
    // for.
    wxWeakRef<NoticeWindow> notice = new NoticeWindow(nullptr, "notice.html", options);
    ASSERT_TRUE(PumpUntil([&] { return notice->SettledTicks() >= 1; }, 10000));
    // It came without taking the focus.
    EXPECT_TRUE(main->IsActive());
    EXPECT_EQ(wxWindow::FindFocus(), button);

    wxUIActionSimulator keys;
    // Char fails where the display cannot simulate input, so the test is skipped there.
    if (!keys.Char(WXK_TAB, wxMOD_ALT)) GTEST_SKIP() << "no input simulation on this display";
    ASSERT_TRUE(PumpUntil([&] { return notice && notice->IsActive(); }, 5000))
        << "Alt+Tab did not reach the notice";
    ASSERT_TRUE(PumpUntil([&] { return wxWindow::FindFocus() == notice->标签1; }, 3000));
    // The accessible role and name are read from ATK; the u8 literal is cast because it is char8_t
    // text.
    AtkObject* close = gtk_widget_get_accessible(notice->标签1->GetHandle());
    EXPECT_EQ(atk_object_get_role(close), ATK_ROLE_PUSH_BUTTON);
    EXPECT_STREQ(atk_object_get_name(close), reinterpret_cast<const char*>(u8"关闭"));
    AtkStateSet* states = atk_object_ref_state_set(close);
    EXPECT_TRUE(atk_state_set_contains_state(states, ATK_STATE_FOCUSED));
    g_object_unref(states);
    // While the user reads it, its stay does not run out.
    const int settled = notice->SettledTicks();
    notice->Tick();
    EXPECT_EQ(notice->SettledTicks(), settled);

    ASSERT_TRUE(keys.Char(c.key));
    EXPECT_TRUE(PumpUntil([&] { return !notice; }, 3000));
    main->Destroy();
    // done never holds, so this always pumps the full 100 ms, letting the frame's destruction
    // finish before the next case.
    PumpUntil([] { return false; }, 100);
  }
}

}  // namespace
}  // namespace xl
