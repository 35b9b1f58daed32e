// The three pages of plain text rules: "关键字替换", "随机插入关键字" (with the
// tag type kept in cif.ini) and "过滤html标签" (with its help page).
#pragma once

#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <memory>

#include "editor/editor_page.hpp"
#include "widgets/browser_box.hpp"

namespace xl {

class KeywordPage final : public EditorPage {
 public:
  KeywordPage(wxWindow* book, TaskEditor& editor);
  void Load(const TaskRecord& task) override;
  void Write(TaskRecord& task) const override;

  wxTextCtrl* 编辑框28 = nullptr;
  wxTextCtrl* 编辑框26 = nullptr;
};

class InsertionPage final : public EditorPage {
 public:
  InsertionPage(wxWindow* book, TaskEditor& editor);
  // Reads the tag type of the current task from cif.ini into 编辑框38 (its
  // change writes it back), then the task's columns.
  void Load(const TaskRecord& task) override;
  void Write(TaskRecord& task) const override;

  wxTextCtrl* 编辑框35 = nullptr;
  wxTextCtrl* 编辑框36 = nullptr;
  wxStaticText* 标签37 = nullptr;
  wxTextCtrl* 编辑框37 = nullptr;
  wxStaticText* 标签37次 = nullptr;
  wxStaticText* 标签28 = nullptr;
  wxTextCtrl* 编辑框38 = nullptr;
};

// The help page's file in the run directory.
inline constexpr const char* kFilterHelpFile = "filter-help.html";

class FilterPage final : public EditorPage {
 public:
  FilterPage(wxWindow* book, TaskEditor& editor, bool browser);
  void Load(const TaskRecord& task) override;
  void Write(TaskRecord& task) const override;
  // Makes the browser (on first showing of the page) with the help page in it.
  void ShowHelp();
  // The removal patterns as typed, one per line.
  Text RemovalPatterns() const;

  wxTextCtrl* 编辑框34 = nullptr;
  std::unique_ptr<BrowserBox> 超文本浏览框1;
};

}  // namespace xl
