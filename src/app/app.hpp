// The window program: owns the process state and opens the main window.
//
// Command line: `xinglan [--dir DIR]`. The run directory is the directory of
// the program file, or DIR when given (tests, demos); it becomes the current
// directory before anything else. The window owns the run directory for its
// whole life (RunDirLock): a second window or a `xinglan-cli run` on it is
// turned away, and so is this window while another program owns it.
#pragma once

#include <wx/app.h>

#include <memory>

#include "engine/process_state.hpp"
#include "engine/run_dir_lock.hpp"

namespace xl {

class XinglanApp : public wxApp {
 public:
  bool OnInit() override;

 private:
  RunDirLock lock_;  // released when the program ends
  std::unique_ptr<ProcessState> state_;
};

// The run directory named by the arguments (GBK); RunDirectory() without --dir.
Text RunDirectoryFromArguments(const wxArrayString& args);

}  // namespace xl
