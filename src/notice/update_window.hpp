// The update window "软件自动更新程序" (351 x 173, centred, fixed frame, a
// close box only) and the launch of the stored updater behind its "更新".
#pragma once

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/stattext.h>

#include <functional>
#include <string_view>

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

// Deletes runDir/Auto.exe, writes the stored updater bytes there as a new
// executable file and starts it without arguments through start (the
// program's path, GBK). False with the reason when a step failed.
bool LaunchUpdater(const Text& runDir, const std::function<bool(const Text&)>& start, Text* reason);
// Starts a program without arguments and without waiting for it.
bool StartDetached(const Text& program);

}  // namespace xl
