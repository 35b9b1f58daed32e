/*
 * Starts the window program: picks the run directory from the arguments, makes it the current
 * directory, sets up images, translations and toolbar style, then takes the run-directory lock
 * before building the process state and main window; OnInit fails when the lock is not held or no
 * window opens.
 */
#include "app/app.hpp"

#include <wx/image.h>

#include <filesystem>
#include <system_error>

#include "app/main_window.hpp"
#include "app/toolkit_style.hpp"
#include "text/paths.hpp"
#include "widgets/chinese_ui.hpp"
#include "widgets/wx_text.hpp"

namespace xl {

Text RunDirectoryFromArguments(const wxArrayString& args) {
  // Starting at 1 skips the program name; i + 1 < size ignores a trailing --dir with no value.
  for (size_t i = 1; i + 1 < args.size(); ++i) {
    if (args[i] == "--dir") {
      std::error_code error;
      const std::filesystem::path dir(args[i + 1].utf8_string());
      const std::filesystem::path absolute = std::filesystem::absolute(dir, error);
      // Falls back to the path as given when absolute() fails; trailing slashes are then trimmed,
      // keeping a lone "/".
      Text gbk = GbkName(error ? dir : absolute.lexically_normal());
      while (gbk.size() > 1 && gbk.back() == '/') gbk.pop_back();
      return gbk;
    }
  }
  return RunDirectory();
}

bool XinglanApp::OnInit() {
  const Text runDir = RunDirectoryFromArguments(argv.GetArguments());
  std::error_code error;
  std::filesystem::current_path(OsPath(runDir), error);
  wxInitAllImageHandlers();
  UseChineseTranslations();
  TightenToolbarButtons();
  if (lock_.Acquire(runDir, RunDirLock::Holder::kWindow) != RunDirLock::Outcome::kHeld) {
    DefaultMessageSeam()(nullptr, ToWx(lock_.Message()), InfoTitle());
    return false;
  }
  state_ = std::make_unique<ProcessState>(runDir);
  MainWindow* window = OpenMainWindow(*state_, ProgramMessageSeam());
  if (window) window->runDirLock = &lock_;
  return window != nullptr;
}

}  // namespace xl
