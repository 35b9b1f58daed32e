/*
 * Passes engine output to `MainWindow` and reads or clears the stop flag in the shared
 * `ProcessState`. Waiting is split into event pumping and short sleeps.
 */
#include "app/wx_run_host.hpp"

#include <wx/app.h>
#include <wx/evtloop.h>

#include <algorithm>
#include <thread>

#include "app/main_window.hpp"
#include "widgets/wx_text.hpp"

namespace xl {

void WxRunHost::ProgressAppended(const Text& line) {
  window_.AppendProgress(line);
}

void WxRunHost::AppendReturned(const Text& text) {
  window_.AppendReturned(text);
}

void WxRunHost::SetStatus(const Text& text) {
  window_.SetStatus(text);
}

bool WxRunHost::StopRequested() const {
  return state_.stopFlag.load() == 1;
}

void WxRunHost::ClearStop() {
  state_.stopFlag = 0;
}

void WxRunHost::RecordFailed(const Text& line) {
  Text text = line;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  window_.Message(ToWx(text));
}

void WxRunHost::ProcessEvents() {
  if (wxEventLoopBase* loop = wxEventLoopBase::GetActive()) {
    loop->YieldFor(wxEVT_CATEGORY_ALL);
  } else if (wxTheApp) {
    wxTheApp->Yield(true);
  }
  window_.SyncProgressFromBox();
}

void WxRunHost::WaitForEvents(std::chrono::milliseconds most) {
  // The sleep is held between 0 and 5 ms, so a request for 200 ms sleeps 5 ms and a negative one
  // does not sleep.
  const auto nap = std::clamp(most, std::chrono::milliseconds(0), std::chrono::milliseconds(5));
  std::this_thread::sleep_for(nap);
}

}  // namespace xl
