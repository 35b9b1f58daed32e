// "检测更新": ask the update service, then the update window or a message.
#include <wx/app.h>
#include <wx/evtloop.h>

#include <chrono>
#include <future>
#include <thread>

#include "app/main_window.hpp"
#include "text/paths.hpp"
#include "updater/update_client.hpp"
#include "updater/version.hpp"
#include "widgets/wx_text.hpp"

namespace xl {

void MainWindow::CheckForUpdate() {
  // The service is asked on a thread of its own; the window keeps handling
  // events meanwhile (a run under way goes on).
  std::future<UpdateCheck> pending =
      std::async(std::launch::async, [service = updateService, key = updateKey] {
        return xl::CheckForUpdate(service, ProgramVersion(), key);
      });
  while (pending.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
    if (wxEventLoopBase* loop = wxEventLoopBase::GetActive()) loop->YieldFor(wxEVT_CATEGORY_ALL);
  }
  const UpdateCheck check = pending.get();
  if (check.outcome != UpdateCheck::Outcome::kNewer) {
    Message(ToWx(UpdateCheckMessage(check)));
    return;
  }

  UpdateWindow window(this);
  window.onUpdate = [this, &window] {
    // "更新" ends the program whatever happens to Auto.exe; a failure is
    // said first, so the user knows the update did not start.
    Text reason;
    const auto start = startUpdater ? startUpdater : StartDetached;
    // Auto.exe goes beside the running program, not into a --dir data folder.
    const Text programDir = programFolder.empty() ? RunDirectory() : programFolder;
    if (!LaunchUpdater(programDir, state_.BrandingPath(), start, &reason)) Message(ToWx(reason));
    if (window.IsModal()) window.EndModal(wxID_OK);
    if (endProgram) {
      endProgram();
    } else {
      state_.stopFlag = 1;
      Close(true);
      wxTheApp->ExitMainLoop();
    }
  };
  if (showUpdateWindow) {
    showUpdateWindow(window);
  } else {
    window.ShowModal();
  }
}

}  // namespace xl
