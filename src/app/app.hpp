// The window program: owns the process state and opens the main window.
//
// Command line: `xinglan [--dir DIR]`. The run directory is the directory of
// the program file, or DIR when given (tests, demos); it becomes the current
// directory before anything else.
#pragma once

#include <wx/app.h>

#include <memory>

#include "engine/process_state.hpp"

namespace xl {

class XinglanApp : public wxApp {
 public:
  bool OnInit() override;

 private:
  std::unique_ptr<ProcessState> state_;
};

// The run directory named by the arguments (GBK); RunDirectory() without --dir.
Text RunDirectoryFromArguments(const wxArrayString& args);

}  // namespace xl
