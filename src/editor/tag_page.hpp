// "第二步：采集内容规则": the content tags of the task (table jzb), edited one
// at a time, the custom-text group 分组框5 of the selected tag, and the test
// collection of the tag being edited.
//
// Tags are written at once (add, change, delete, custom save), not by the
// window's "确定". Adding a tag to a task that has no row yet inserts the
// task first and makes its id the current task id.
#pragma once

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/listctrl.h>
#include <wx/radiobut.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/weakref.h>

#include <vector>

#include "editor/editor_page.hpp"

namespace xl {

// What the paging boxes tell a screen reader while paging is not made.
inline constexpr char kPagingNotMade[] = "分页功能尚未开发";
// A paging marker as stored: older versions stored the boxes' old text
// "未开发" in every new tag, which marks nothing and reads as empty.
Text PagingMarker(const Text& stored);

class TagPage final : public EditorPage {
 public:
  TagPage(wxWindow* book, TaskEditor& editor);
  // Tags are not task columns: Load fills the tag list of the current task,
  // Write leaves the record alone.
  void Load(const TaskRecord& task) override;
  void Write(TaskRecord&) const override {}

  // Refills the tag list from TagsOfTask of the current task id.
  void RefreshTagList();
  // A row of the tag list was chosen (a click, the keys, a screen reader);
  // the list's selection decides.
  void ShowTag();
  void AddTag();
  void ChangeTag();
  // Asks first (确定 / 取消, naming the tag), then deletes the selected tag.
  void DeleteTag();
  void ShowCustomText();
  void HideCustomText();
  void SaveCustomText();
  void CustomTextSample();
  // "测试采集": asks for an address, cuts the tag being edited from it; a
  // failed fetch says why.
  void TestCollection();

  // The checked kind button, "1" to "4", or "" when none is.
  Text CustomKind() const;
  // Checks the kind button of "1" to "4"; any other kind changes nothing.
  void SetCustomKind(const Text& kind);

  wxStaticText* 标签7 = nullptr;
  wxListCtrl* 超级列表框1 = nullptr;
  wxButton* 按钮2 = nullptr;
  wxButton* 按钮3 = nullptr;
  wxButton* 按钮4 = nullptr;
  wxButton* 按钮9 = nullptr;
  wxButton* 按钮13 = nullptr;
  wxStaticText* 标签14 = nullptr;
  wxTextCtrl* 编辑框14 = nullptr;
  wxStaticText* 标签8 = nullptr;
  wxTextCtrl* 编辑框10 = nullptr;
  wxStaticText* 标签9 = nullptr;
  wxTextCtrl* 编辑框11 = nullptr;
  wxStaticBox* 分组框内容分页 = nullptr;
  wxStaticText* 标签10 = nullptr;
  wxTextCtrl* 编辑框12 = nullptr;
  wxStaticText* 标签11 = nullptr;
  wxTextCtrl* 编辑框13 = nullptr;
  wxStaticText* 标签33 = nullptr;
  wxTextCtrl* 编辑框33 = nullptr;
  wxCheckBox* 选择框1 = nullptr;

  // The custom-text group: a layer over the right part of the page.
  wxPanel* 分组框5 = nullptr;
  wxStaticBox* 分组框5框 = nullptr;
  wxRadioButton* 单选框无 = nullptr;  // hidden: checked when no kind is
  wxRadioButton* 单选框1 = nullptr;
  wxTextCtrl* 编辑框19 = nullptr;
  wxRadioButton* 单选框2 = nullptr;
  wxStaticText* 标签17 = nullptr;
  wxTextCtrl* 编辑框20 = nullptr;
  wxStaticText* 标签17长度 = nullptr;
  wxTextCtrl* 编辑框21 = nullptr;
  wxRadioButton* 单选框3 = nullptr;
  wxStaticText* 标签18 = nullptr;
  wxTextCtrl* 编辑框22 = nullptr;
  wxStaticText* 标签18到 = nullptr;
  wxTextCtrl* 编辑框23 = nullptr;
  wxRadioButton* 单选框4 = nullptr;
  wxTextCtrl* 编辑框24 = nullptr;
  wxButton* 按钮12 = nullptr;
  wxTextCtrl* 编辑框25 = nullptr;
  wxButton* 按钮10 = nullptr;
  wxButton* 按钮11 = nullptr;
  wxButton* 按钮8 = nullptr;

 private:
  void BuildTagControls();
  void BuildCustomGroup();
  TagRecord TagFromBoxes() const;
  // Inserts the tag for the current task id; refreshes and reports.
  void InsertTagOfTask(const TagRecord& tag);
  // After a write: tells the user when another tag of the task has this name.
  void WarnOfASharedName(const Text& name);
  void ClearTagBoxes();
  // The current tag number is a row of this task's tag list (tags of other
  // tasks, and tags deleted meanwhile, are never written).
  bool ChosenTagListed() const;

  std::vector<wxWindow*> covered_;  // hidden while the custom-text layer is shown
  wxWeakRef<wxWindow> opener_;      // had the focus when the layer was shown
};

}  // namespace xl
