// A temporary run directory, a process state and the main window opened on
// it, with every message box recorded instead of shown.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/main_window.hpp"
#include "engine/process_state.hpp"
#include "store/branding.hpp"

namespace xl::testing {

// Dispatches events for about ms milliseconds.
void Pump(int ms = 50);
// Dispatches events until done() or the time is up; returns done().
bool PumpUntil(const std::function<bool()>& done, int ms = 5000);
// A small PNG made with wxImage (w x h, one colour).
Bytes MakePng(int w, int h);
// What the X server shows of a window's client area right now: RGB rows
// (empty if it cannot be read). Saved as a PNG beside the test when asked.
std::string CaptureShown(wxWindow* window);
void SaveCapture(wxWindow* window, const std::string& pixels, const std::string& pngPath);
// Pixels of two captures that differ by more than the shading noise of
// gradients drawn with another clip (a few levels per channel).
int DifferingPixels(const std::string& a, const std::string& b);
// Paints what the window has pending, at once (no event loop needed).
void PaintPending(wxWindow* window);

struct Shown {
  wxString text;
  wxString title;
};

class AppTest : public ::testing::Test {
 public:
  void SetUp() override;
  void TearDown() override;

  // Files of the run directory.
  void WriteBranding(const BrandingRecord& record);
  void WriteDefaultBranding();
  void CreateDatabase();
  // Inserts a task (and its tags); returns its id.
  Text AddTaskRow(const TaskRecord& task, const std::vector<TagRecord>& tags = {});
  void WriteRunLog(std::string_view bytes);
  Bytes ReadRunLog() const;

  // Opens the main window on the run directory (null after a fatal error).
  MainWindow* Open(bool browsers = false);
  void CloseWindow();

  // Selects and focuses row, as a click on it does.
  void FocusRow(int row);
  // A toolbar click on the item with that index, through the toolbar's event.
  void ClickTool(int index);
  // A menu choice of "任务菜单", through the window's event.
  void ChooseMenu(int index);
  std::vector<wxString> ListColumn(int column) const;

  std::filesystem::path dir_;
  std::filesystem::path oldDir_;
  std::unique_ptr<ProcessState> state_;
  MainWindow* window_ = nullptr;
  std::vector<Shown> messages_;
  std::vector<Shown> questions_;     // asked through the window's askQuestion
  bool answer_ = true;               // the answer to each: 确定
  std::vector<wxString> announced_;  // through the window's announce
  int endProcessCalls_ = 0;          // the window's endProcess, answered by the fixture
  std::function<void(const Shown&)> onMessage_;
};

}  // namespace xl::testing
