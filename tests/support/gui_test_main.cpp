/*
 * Brings wx up once for the whole test program, runs every gtest test inside one active GUI event
 * loop, then tears wx down. PumpUntil and Pump drive that loop from inside a test, so they need
 * RunGuiTests to have installed it.
 */
#include "gui_test_main.hpp"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/image.h>
#include <wx/init.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace xl::testing {

int RunGuiTests(int argc, char** argv, const std::function<void()>& prepare) {
  ::testing::InitGoogleTest(&argc, argv);
  // wxEntryStart sets wx up around this instance, so the instance must exist before it is called.
  wxApp::SetInstance(new wxApp());
  if (!wxEntryStart(argc, argv)) {
    std::fprintf(stderr, "cannot initialise wxWidgets (no display?)\n");
    return 1;
  }
  wxTheApp->CallOnInit();
  wxInitAllImageHandlers();
  if (prepare) prepare();
  // A failed wx assertion would open a dialog and hang the run: it fails the
  // test instead.
  wxSetAssertHandler([](const wxString& file, int line, const wxString& func, const wxString& cond,
                        const wxString& msg) {
    ADD_FAILURE_AT(file.utf8_string().c_str(), line)
        << "wx assertion " << cond.utf8_string() << " in " << func.utf8_string() << ": "
        << msg.utf8_string();
  });
  int result = 0;
  {
    wxGUIEventLoop loop;
    // The loop is active only inside this block, so every test reaches it through GetActive, and
    // it is deactivated before OnExit and wxEntryCleanup.
    wxEventLoopActivator active(&loop);
    result = RUN_ALL_TESTS();
  }
  wxTheApp->OnExit();
  wxEntryCleanup();
  return result;
}

bool PumpUntil(const std::function<bool()>& done, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    // Each pass handles pending events, then idle work, then sleeps 2 ms so the wait does not
    // spin; a condition already true returns at once without pumping.
    wxEventLoopBase::GetActive()->YieldFor(wxEVT_CATEGORY_ALL);
    wxTheApp->ProcessIdle();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void Pump(int ms) {
  PumpUntil([] { return false; }, ms);
}

}  // namespace xl::testing
