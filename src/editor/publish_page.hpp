// "第三步：发布内容规则": the publishing POST, its encoding and success
// marker, the interval, the back-end login, the extra request header lines
// of both requests, and whether relative links become absolute.
#pragma once

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <optional>

#include "editor/editor_page.hpp"

namespace xl {

class PublishPage final : public EditorPage {
 public:
  PublishPage(wxWindow* book, TaskEditor& editor);
  void Load(const TaskRecord& task) override;
  void Write(TaskRecord& task) const override;
  // The boxes beside the left column of labels start at one left edge (the
  // widest label decides it) and end at one right edge.
  void AlignAfterFit() override;

  wxStaticText* 标签17发布地址 = nullptr;
  wxTextCtrl* 编辑框17 = nullptr;
  wxStaticText* 标签18发布数据 = nullptr;
  wxTextCtrl* 编辑框18 = nullptr;
  wxStaticText* 标签32 = nullptr;
  wxTextCtrl* 编辑框32 = nullptr;
  wxStaticText* 标签32秒 = nullptr;
  wxStaticText* 标签组合框2 = nullptr;
  wxChoice* 组合框2 = nullptr;
  wxStaticText* 标签30 = nullptr;
  wxTextCtrl* 编辑框30 = nullptr;
  wxStaticText* 标签29 = nullptr;
  wxTextCtrl* 编辑框29 = nullptr;
  wxStaticText* 标签27 = nullptr;
  wxTextCtrl* 编辑框27 = nullptr;
  wxStaticText* 标签31 = nullptr;
  wxTextCtrl* 编辑框31 = nullptr;
  wxCheckBox* 选择框2 = nullptr;  // 登陆前先打开登陆页 (zjloginpage)
  wxStaticText* 标签39 = nullptr;
  wxTextCtrl* 编辑框39 = nullptr;  // 附加请求头 (zjheaders)
  wxCheckBox* 选择框3 = nullptr;   // relative links made absolute (zjabsurl); on for a new task
  wxCheckBox* 选择框4 =
      nullptr;  // nothing published after a failed login (zjloginstop); on for a new task

 private:
  // The settings' texts as loaded (none for a new task), kept when untouched.
  std::optional<Text> loadedLoginPage_;
  std::optional<Text> loadedAbsUrl_;
  std::optional<Text> loadedLoginStop_;
};

}  // namespace xl
