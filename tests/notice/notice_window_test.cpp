// The notice window on a 1920 x 1080 screen: where it starts and stops, its
// stay, and its close.
#include "notice/notice_window.hpp"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/display.h>
#include <wx/evtloop.h>
#include <wx/weakref.h>

#include <chrono>
#include <functional>
#include <thread>

namespace xl {
namespace {

bool PumpUntil(const std::function<bool()>& done, int ms = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    wxEventLoopBase::GetActive()->YieldFor(wxEVT_CATEGORY_ALL);
    wxTheApp->ProcessIdle();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class NoticeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(wxDisplay(0u).GetGeometry().GetSize(), wxSize(1920, 1080))
        << "run with XVFB_SCREEN=1920x1080x24 tests/app/xvfb_run.sh";
  }
  void TearDown() override {
    if (notice_) notice_->Destroy();
    PumpUntil([] { return false; }, 20);
  }
  NoticeWindow* Open(NoticeWindow::Options options = {}) {
    options.browser = false;
    notice_ = new NoticeWindow(nullptr, "notice.html", options);
    return notice_.get();
  }

  wxWeakRef<NoticeWindow> notice_;
};

TEST_F(NoticeTest, StartsBelowTheScreenAtTheRightAndRisesTo30AboveTheBottom) {
  NoticeWindow* w = Open();
  EXPECT_EQ(w->GetSize(), wxSize(323, 241));
  EXPECT_EQ(w->Left(), 1595);
  EXPECT_EQ(w->Top(), 1080);
  EXPECT_EQ(w->TargetTop(), 809);
  EXPECT_EQ(w->GetPosition(), wxPoint(1595, 1080));
  EXPECT_TRUE(w->HasFlag(wxSTAY_ON_TOP));
  // An ordinary window for the window manager: Alt+Tab reaches it.
  EXPECT_FALSE(w->HasFlag(wxFRAME_NO_TASKBAR));
  EXPECT_FALSE(w->HasFlag(wxFRAME_TOOL_WINDOW));
  EXPECT_FALSE(w->HasFlag(wxCAPTION));
  EXPECT_EQ(w->标签2->GetLabel(), L"最新的通知");
  EXPECT_EQ(w->标签1->GetLabel(), L"点击关闭  ×");
  EXPECT_EQ(w->标签1->GetPosition(), wxPoint(246, 1));
  // The close button, flat as the label was, ends inside the window.
  EXPECT_LE(w->标签1->GetRect().GetRight(), w->GetClientSize().x) << w->标签1->GetSize().x;
  EXPECT_EQ(w->超文本浏览框1->GetPosition(), wxPoint(6, 18));
  EXPECT_EQ(w->超文本浏览框1->GetSize(), wxSize(312, 217));
  // A bare name is the page in the run directory: no network needed.
  EXPECT_TRUE(w->Address().StartsWith("file://"));
  EXPECT_TRUE(w->Address().EndsWith("/notice.html"));

  int lowestTop = w->Top();
  ASSERT_TRUE(PumpUntil([&] {
    lowestTop = std::min(lowestTop, w->Top());
    return w->SettledTicks() >= 1;
  }));
  // One pixel per tick, never past the target.
  EXPECT_EQ(lowestTop, 809);
  EXPECT_EQ(w->GetPosition(), wxPoint(1595, 809));
  EXPECT_EQ(w->时钟1.GetInterval(), 1000);
  EXPECT_EQ(w->SettledTicks(), 1);

  // "点击关闭  ×" closes it at once.
  wxMouseEvent press(wxEVT_LEFT_DOWN);
  press.SetEventObject(w->标签1);
  w->标签1->ProcessWindowEvent(press);
  ASSERT_TRUE(PumpUntil([&] { return !notice_; }, 2000));
}

TEST_F(NoticeTest, ClosesItselfOnTheTwentiethSettledTick) {
  NoticeWindow::Options fast;
  fast.settledMs = 5;  // the stay, shortened
  NoticeWindow* w = Open(fast);
  int settledSeen = 0;
  ASSERT_TRUE(PumpUntil([&] {
    if (notice_) settledSeen = w->SettledTicks();
    return !notice_;
  }));
  EXPECT_EQ(settledSeen, 19);  // the 20th tick closed it
}

TEST_F(NoticeTest, StaysWhileSettledBeforeTheTwentiethTick) {
  NoticeWindow::Options slow;
  slow.settledMs = 60000;
  NoticeWindow* w = Open(slow);
  ASSERT_TRUE(PumpUntil([&] { return w->SettledTicks() == 1; }));
  for (int i = 2; i <= 19; ++i) w->Tick();
  EXPECT_TRUE(notice_);
  EXPECT_EQ(w->Top(), 809);
  w->Tick();
  ASSERT_TRUE(PumpUntil([&] { return !notice_; }, 2000));
}

}  // namespace
}  // namespace xl
