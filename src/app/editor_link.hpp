// The task editor "任务配置" wired into the main window: "添加任务" and
// "修改任务" open it modal over the window.
#pragma once

#include "widgets/message_seam.hpp"

namespace xl {

class MainWindow;

// Opens the editor modal over the main window (the task commands' opener).
void OpenTaskEditor(MainWindow& window, const MessageSeam& message);
// Makes the main window's "添加任务" and "修改任务" open the editor.
void ConnectTaskEditor(MainWindow& window, MessageSeam message = DefaultMessageSeam());

}  // namespace xl
