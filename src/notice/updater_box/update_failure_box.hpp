// The updater program's one window: the box that reports a failed update
// when a display is there. Compiled into xinglan-updater alone (the window
// program stores the updater's bytes, so the updater cannot link xl_notice).
#pragma once

#include "text/text.hpp"

namespace xl {

// Shows "更新失败：" + reason (GBK) in a message box; does nothing without a display.
void ShowUpdateFailure(int argc, char** argv, const Text& reason);

}  // namespace xl
