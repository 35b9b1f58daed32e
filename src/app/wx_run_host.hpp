// The engine's host in the window program: progress and returned text go to
// their boxes, the status to the status bar, and waits keep every window
// responsive by dispatching wx events between short sleeps.
#pragma once

#include "engine/process_state.hpp"
#include "engine/run_host.hpp"

namespace xl {

class MainWindow;

class WxRunHost final : public RunHost {
 public:
  WxRunHost(MainWindow& window, ProcessState& state) : window_(window), state_(state) {}

  void ProgressAppended(const Text& line) override;
  void AppendReturned(const Text& text) override;
  void SetStatus(const Text& text) override;
  bool StopRequested() const override;
  void ClearStop() override;
  // Also shown as a message box ("信息："), besides the progress line.
  void RecordFailed(const Text& line) override;
  // Dispatches every pending event of every window (input included), so the
  // toolbar, menus and typing work while a request or a pause is under way.
  void ProcessEvents() override;
  // Sleeps a few milliseconds at most; callers pump again afterwards.
  void WaitForEvents(std::chrono::milliseconds most) override;

 private:
  MainWindow& window_;
  ProcessState& state_;
};

}  // namespace xl
