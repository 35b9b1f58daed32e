/*
 * Creates the 过滤html标签 help file in the run directory unless one is already there.
 */
#include "editor/help_page.hpp"

#include <filesystem>
#include <system_error>

#include "editor/text_pages.hpp"
#include "text/paths.hpp"
#include "text/stream.hpp"

namespace xl {

bool WriteFilterHelpIfMissing(const Text& runDir) {
  const Text file = JoinPath(runDir, kFilterHelpFile);
  std::error_code error;
  // An error while checking counts as not existing, so the file is then written.
  if (std::filesystem::exists(OsPath(file), error)) return true;
  return WriteWholeFile(file, {FilterHelpHtml()});
}

}  // namespace xl
