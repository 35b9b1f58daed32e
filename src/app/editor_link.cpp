/*
 * Wires the task editor into the main window. ConnectTaskEditor stores an opener that builds a
 * TaskEditor over the window's state, runs it modal, and lets it reload the window's task list.
 */
#include "app/editor_link.hpp"

#include "app/main_window.hpp"
#include "editor/task_editor.hpp"

namespace xl {

void OpenTaskEditor(MainWindow& window, const MessageSeam& message) {
  TaskEditor::Seams seams;
  seams.message = message;
  seams.loadTaskList = [&window] { window.LoadTaskList(); };
  TaskEditor editor(&window, window.State(), std::move(seams));
  editor.ShowModal();
}

void ConnectTaskEditor(MainWindow& window, MessageSeam message) {
  window.openTaskEditor = [&window, message] { OpenTaskEditor(window, message); };
}

}  // namespace xl
