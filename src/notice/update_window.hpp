// The update window "软件自动更新程序" (351 x 173, centred, fixed frame, a
// close box only) and the launch of the stored updater behind its "更新".
#pragma once

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/stattext.h>

#include <functional>
#include <string_view>
#include <vector>

#include "text/text.hpp"

namespace xl {

class UpdateWindow : public wxDialog {
 public:
  explicit UpdateWindow(wxWindow* parent);

  // "更新": set by the owner (write and start the updater, end the program).
  std::function<void()> onUpdate;

  wxStaticText* 标签1 = nullptr;
  wxButton* 按钮1 = nullptr;  // "更新"
  wxButton* 按钮2 = nullptr;  // "关闭"
};

// The updater program's bytes, stored in this program at build time.
std::string_view StoredUpdaterBytes();

// How the updater is started: the program's path and its arguments (GBK).
using StartProgramFunction = std::function<bool(const Text&, const std::vector<Text>&)>;

// Deletes programDir/Auto.exe (programDir: the folder of the running
// program, never the data folder), writes the stored updater bytes there as
// a new executable file and starts it through start with
// "--wait-pid <this process> --branding <brandingPath>". False with the
// reason when a step failed.
bool LaunchUpdater(const Text& programDir, const Text& brandingPath,
                   const StartProgramFunction& start, Text* reason);
// Starts a program with arguments, in a session of its own, without waiting.
bool StartDetached(const Text& program, const std::vector<Text>& args);

}  // namespace xl
