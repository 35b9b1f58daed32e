/*
 * Builds the three plain-text rule pages of the task editor. Each constructor lays out its boxes
 * at fixed positions, names them for screen readers and links each instruction box to the input it
 * describes. Load and Write then copy one TaskRecord column per box in and out. The tag-type box
 * of the insertion page goes another way: it bypasses Write, and each edit is written to cif.ini
 * as it is typed. The filter page also gets a browser pointed at a help file in the run directory.
 */
#include "editor/text_pages.hpp"

#include "editor/editor_support.hpp"
#include "editor/task_editor.hpp"
#include "store/line_fields.hpp"
#include "text/paths.hpp"
#include "widgets/wx_text.hpp"

namespace xl {

KeywordPage::KeywordPage(wxWindow* book, TaskEditor& editor)
    : EditorPage(book, editor, L"关键字替换") {
  编辑框28 = MakeBox(this, L"编辑框28", 8, 8, 682, 24, BoxStyle::kReadOnly,
                     L"每行一个关键字  示范：上网--->聊天");
  编辑框26 = MakeBox(this, L"编辑框26", 8, 40, 682, 276, BoxStyle::kLines);
  SetAccessibleName(编辑框26, L"关键字替换，每行一个关键字");
  SetAccessibleName(编辑框28, L"关键字替换说明");
  编辑框28->DisableFocusFromKeyboard();  // an instruction, not an input
  DescribeBy(编辑框26, 编辑框28);
}

void KeywordPage::Load(const TaskRecord& task) {
  SetBoxText(编辑框26, task.zjkeywords);
}

void KeywordPage::Write(TaskRecord& task) const {
  task.zjkeywords = BoxText(编辑框26);
}

InsertionPage::InsertionPage(wxWindow* book, TaskEditor& editor)
    : EditorPage(book, editor, L"随机插入关键字") {
  编辑框35 = MakeBox(this, L"编辑框35", 8, 8, 682, 24, BoxStyle::kReadOnly, L"每行一个关键字");
  编辑框36 = MakeBox(this, L"编辑框36", 8, 40, 682, 240, BoxStyle::kLines);
  标签37 = MakeLabel(this, L"标签37", L"插入", 8, 293, 30, 20);
  编辑框37 = MakeBox(this, L"编辑框37", 42, 290, 50, 24, BoxStyle::kCentred, L"1");
  标签37次 = MakeLabel(this, L"标签37次", L"次", 96, 293, 16, 20);
  标签28 = MakeLabel(this, L"标签28", L"标签类型：", 300, 293, 70, 20, wxALIGN_CENTRE_HORIZONTAL);
  编辑框38 = MakeBox(this, L"编辑框38", 374, 290, 160, 24, BoxStyle::kCentred);
  SetAccessibleName(编辑框36, L"随机插入关键字，每行一个关键字");
  SetAccessibleName(编辑框37, L"插入次数");
  SetAccessibleName(编辑框38, L"标签类型：");
  SetAccessibleName(编辑框35, L"随机插入关键字说明");
  编辑框35->DisableFocusFromKeyboard();  // an instruction, not an input
  DescribeBy(编辑框36, 编辑框35);

  // The handler runs on every text change, so cif.ini follows the box keystroke by keystroke,
  // under whatever task id is current at that moment.
  编辑框38->Bind(wxEVT_TEXT, [this](wxCommandEvent&) {
    ProcessState& state = editor_.State();
    const Text tagType = BoxText(编辑框38);
    // A line break would write keys or sections of its own into cif.ini.
    if (HasControlCharacter(tagType)) {
      editor_.Message(L"“标签类型”含有控制字符（如换行），未保存：请删去后再输入");
      // The rejected text stays in the box while cif.ini keeps the last value that had no control
      // character.
      return;
    }
    WriteTagType(state.IniPath(), state.currentTaskId, tagType);
  });
}

void InsertionPage::Load(const TaskRecord& task) {
  SetBoxText(编辑框36, task.zjkeywordsb);
  // The insertion count is kept as the text typed, with no check that it is a number.
  SetBoxText(编辑框37, task.zjkeywordsc);
}

void InsertionPage::Write(TaskRecord& task) const {
  task.zjkeywordsb = BoxText(编辑框36);
  task.zjkeywordsc = BoxText(编辑框37);
}

FilterPage::FilterPage(wxWindow* book, TaskEditor& editor, bool browser)
    : EditorPage(book, editor, L"过滤html标签") {
  编辑框34 = MakeBox(this, L"编辑框34", 8, 8, 300, 308, BoxStyle::kLines);
  SetAccessibleName(编辑框34, L"过滤html标签，每行一个正则表达式");
  // The web engine takes a moment to start: the browser is made when the
  // page is first shown.
  超文本浏览框1 =
      std::make_unique<BrowserBox>(this, wxPoint(316, 8), wxSize(374, 308), browser, true);
  // The path is the run directory joined with kFilterHelpFile, navigated once, at construction.
  超文本浏览框1->Navigate(ToWx(JoinPath(editor.State().runDir, kFilterHelpFile)));
}

void FilterPage::Load(const TaskRecord& task) {
  SetBoxText(编辑框34, task.zjHTML);
}

void FilterPage::Write(TaskRecord& task) const {
  task.zjHTML = BoxText(编辑框34);
}

void FilterPage::ShowHelp() {
  超文本浏览框1->Window()->SetName(L"超文本浏览框1");
}

// Reads the box, not the saved zjHTML, so callers see edits that are not yet saved.
Text FilterPage::RemovalPatterns() const {
  return BoxText(编辑框34);
}

}  // namespace xl
