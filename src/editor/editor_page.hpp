// One page of the task editor: its controls, filled from a TaskRecord on
// load and written back into one on save. Pages that hold no task column
// (the tags) leave the record alone.
#pragma once

#include <wx/panel.h>

#include "store/records.hpp"

namespace xl {

class TaskEditor;

class EditorPage : public wxPanel {
 public:
  EditorPage(wxWindow* book, TaskEditor& editor, const wxString& name)
      : wxPanel(book, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, name),
        editor_(editor) {}
  // The task's columns shown on this page into its controls.
  virtual void Load(const TaskRecord& task) = 0;
  // This page's controls into the task's columns.
  virtual void Write(TaskRecord& task) const = 0;
  // After the page was fitted to the toolkit's texts (FitLayout): lines up
  // what the fit moved apart. Stays within the fitted extent.
  virtual void AlignAfterFit() {}

 protected:
  TaskEditor& editor_;
};

}  // namespace xl
