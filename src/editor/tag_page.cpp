#include "editor/tag_page.hpp"

#include "editor/task_editor.hpp"
#include "engine/text_work.hpp"
#include "text/pattern.hpp"
#include "widgets/list_access.hpp"
#include "widgets/wx_text.hpp"

namespace xl {
namespace {

wxButton* MakeButton(wxWindow* parent, const wxString& name, const wchar_t* text, int x, int y,
                     int w, int h) {
  return new wxButton(parent, wxID_ANY, text, wxPoint(x, y), wxSize(w, h), 0, wxDefaultValidator,
                      name);
}

wxRadioButton* MakeRadio(wxWindow* parent, const wxString& name, const wchar_t* text, int x, int y,
                         int w, int h, long style = 0) {
  return new wxRadioButton(parent, wxID_ANY, text, wxPoint(x, y), wxSize(w, h), style,
                           wxDefaultValidator, name);
}

}  // namespace

Text PagingMarker(const Text& stored) {
  return stored == "未开发" ? Text() : stored;
}

TagPage::TagPage(wxWindow* book, TaskEditor& editor)
    : EditorPage(book, editor, L"第二步：采集内容规则") {
  BuildTagControls();
  BuildCustomGroup();
}

void TagPage::BuildTagControls() {
  标签7 = MakeLabel(this, L"标签7", L"页面内容标签定义：", 8, 8, 120, 20);
  超级列表框1 = new wxListCtrl(this, wxID_ANY, wxPoint(8, 30), wxSize(172, 200),
                               wxLC_REPORT | wxLC_SINGLE_SEL | wxBORDER_SUNKEN, wxDefaultValidator,
                               L"超级列表框1");
  超级列表框1->InsertColumn(0, L"编号", wxLIST_FORMAT_LEFT, 50);
  超级列表框1->InsertColumn(1, L"名称", wxLIST_FORMAT_LEFT, 115);
  按钮2 = MakeButton(this, L"按钮2", L"添加标签", 188, 30, 84, 28);
  按钮3 = MakeButton(this, L"按钮3", L"修改标签", 188, 64, 84, 28);
  按钮4 = MakeButton(this, L"按钮4", L"删除标签", 188, 98, 84, 28);
  按钮9 = MakeButton(this, L"按钮9", L"自定义文本", 188, 148, 84, 28);
  按钮13 = MakeButton(this, L"按钮13", L"测试采集", 188, 182, 84, 28);
  标签33 = MakeLabel(this, L"标签33", L"自定义获取址：", 8, 240, 90, 20);
  编辑框33 = MakeBox(this, L"编辑框33", 8, 262, 264, 24);
  选择框1 = new wxCheckBox(this, wxID_ANY, L"自定义文本", wxPoint(8, 294), wxSize(100, 22), 0,
                           wxDefaultValidator, L"选择框1");

  标签14 = MakeLabel(this, L"标签14", L"内容标签名称：", 284, 11, 90, 20);
  编辑框14 = MakeBox(this, L"编辑框14", 380, 8, 200, 24);
  标签8 = MakeLabel(this, L"标签8", L"\r\n开\r\n始\r\n字\r\n符\r\n串", 284, 40, 16, 120);
  编辑框10 = MakeBox(this, L"编辑框10", 304, 40, 180, 120, BoxStyle::kLines);
  标签9 = MakeLabel(this, L"标签9", L"结\r\n束\r\n字\r\n符\r\n串", 492, 40, 16, 120);
  编辑框11 = MakeBox(this, L"编辑框11", 512, 40, 180, 120, BoxStyle::kLines);
  分组框内容分页 = new wxStaticBox(this, wxID_ANY, L"内容分页", wxPoint(284, 168), wxSize(408, 150),
                                   0, L"分组框内容分页");
  标签10 = MakeLabel(this, L"标签10", L"分页\r\n开\r\n始\r\n字\r\n符\r\n串", 292, 190, 30, 120);
  编辑框12 = MakeBox(this, L"编辑框12", 326, 190, 160, 120, BoxStyle::kReadOnlyLines);
  标签11 = MakeLabel(this, L"标签11", L"分页\r\n结\r\n束\r\n字\r\n符\r\n串", 492, 190, 30, 120);
  编辑框13 = MakeBox(this, L"编辑框13", 526, 190, 160, 120, BoxStyle::kReadOnlyLines);

  ListAccess::Give(超级列表框1);  // its rows, for a screen reader
  SetAccessibleName(超级列表框1, L"页面内容标签定义：");
  SetAccessibleName(编辑框14, L"内容标签名称：");
  SetAccessibleName(编辑框10, L"开始字符串");
  SetAccessibleName(编辑框11, L"结束字符串");
  SetAccessibleName(编辑框12, L"分页开始字符串");
  SetAccessibleName(编辑框13, L"分页结束字符串");
  // Paging is not made yet: the boxes stay empty and say so to a screen
  // reader, and Tab passes them by.
  for (wxTextCtrl* box : {编辑框12, 编辑框13}) {
    box->DisableFocusFromKeyboard();
    box->SetToolTip(ToWx(kPagingNotMade));
    SetAccessibleDescription(box, ToWx(kPagingNotMade));
  }
  SetAccessibleName(编辑框33, L"自定义获取址：");

  // A click anywhere in the list, on a row or where no row is: the list
  // handles the click first (its selection), then the tag is shown. A click
  // where no row is leaves no row selected, as on the form's own list.
  auto onClick = [this](wxMouseEvent& e) {
    int flags = 0;
    auto* clicked = dynamic_cast<wxWindow*>(e.GetEventObject());
    wxPoint at = e.GetPosition();
    if (clicked && clicked != 超级列表框1) {
      at = 超级列表框1->ScreenToClient(clicked->ClientToScreen(at));
    }
    if (超级列表框1->HitTest(at, flags) == wxNOT_FOUND) {
      for (long row = -1;
           (row = 超级列表框1->GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) != -1;) {
        超级列表框1->SetItemState(row, 0, wxLIST_STATE_SELECTED);
      }
    }
    e.Skip();
    CallAfter([this] { ShowTag(); });
  };
  超级列表框1->Bind(wxEVT_LEFT_DOWN, onClick);
  for (wxWindow* child : 超级列表框1->GetChildren()) child->Bind(wxEVT_LEFT_DOWN, onClick);
  // A row chosen any other way (the keys, a screen reader's selection) is
  // shown as a click shows it; the list sends this once the row is selected.
  // Enter (and Space) on the chosen row shows it again, as a click on it does.
  超级列表框1->Bind(wxEVT_LIST_ITEM_SELECTED, [this](wxListEvent& e) {
    e.Skip();
    ShowTag();
  });
  超级列表框1->Bind(wxEVT_LIST_ITEM_ACTIVATED, [this](wxListEvent& e) {
    e.Skip();
    ShowTag();
  });

  按钮2->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { AddTag(); });
  按钮3->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { ChangeTag(); });
  按钮4->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { DeleteTag(); });
  按钮9->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { ShowCustomText(); });
  按钮13->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { TestCollection(); });
}

void TagPage::BuildCustomGroup() {
  分组框5 =
      new wxPanel(this, wxID_ANY, wxPoint(290, 0), wxSize(410, 322), wxTAB_TRAVERSAL, L"分组框5");
  wxPanel* g = 分组框5;
  // An opaque layer: the page's controls beneath must not show through.
  g->SetBackgroundColour(GetBackgroundColour());
  分组框5框 =
      new wxStaticBox(g, wxID_ANY, L"自定义文本", wxPoint(2, 0), wxSize(404, 320), 0, L"分组框5框");
  // The form's four kind buttons start unchecked; a GTK radio group always
  // has one checked member, so a hidden first member stands for "none".
  单选框无 = MakeRadio(g, L"单选框无", L"", 0, 0, 1, 1, wxRB_GROUP);
  单选框无->Hide();
  单选框1 = MakeRadio(g, L"单选框1", L"固定文本", 12, 42, 90, 22);
  编辑框19 = MakeBox(g, L"编辑框19", 110, 40, 286, 44, BoxStyle::kLines);
  单选框2 = MakeRadio(g, L"单选框2", L"随机字符", 12, 94, 90, 22);
  标签17 = MakeLabel(g, L"标签17", L"随机字符库：", 110, 97, 76, 20);
  编辑框20 = MakeBox(g, L"编辑框20", 190, 94, 140, 24);
  标签17长度 = MakeLabel(g, L"标签17长度", L"长度", 334, 97, 28, 20);
  编辑框21 = MakeBox(g, L"编辑框21", 366, 94, 30, 24);
  单选框3 = MakeRadio(g, L"单选框3", L"随机数字", 12, 126, 90, 22);
  标签18 = MakeLabel(g, L"标签18", L"范围： 从", 110, 129, 60, 20);
  编辑框22 = MakeBox(g, L"编辑框22", 174, 126, 96, 24, BoxStyle::kPlain, L"100000");
  标签18到 = MakeLabel(g, L"标签18到", L"到", 274, 129, 16, 20);
  编辑框23 = MakeBox(g, L"编辑框23", 294, 126, 102, 24, BoxStyle::kPlain, L"99999999");
  单选框4 = MakeRadio(g, L"单选框4", L"随机取文本", 12, 158, 90, 22);
  编辑框24 = MakeBox(g, L"编辑框24", 110, 158, 286, 66, BoxStyle::kLines);
  按钮12 = MakeButton(g, L"按钮12", L"测试", 12, 234, 70, 28);
  编辑框25 = MakeBox(g, L"编辑框25", 110, 236, 286, 24, BoxStyle::kReadOnly);
  按钮10 = MakeButton(g, L"按钮10", L"确定", 216, 278, 80, 28);
  按钮11 = MakeButton(g, L"按钮11", L"取消", 306, 278, 80, 28);
  按钮8 = new wxButton(g, wxID_ANY, L"×", wxPoint(372, 2), wxSize(28, 22), wxBU_EXACTFIT,
                       wxDefaultValidator, L"按钮8");
  // Its face is a sign; its name says what it does.
  SetAccessibleName(按钮8, L"关闭");
  按钮8->SetToolTip(L"关闭");

  SetAccessibleName(编辑框19, L"固定文本");
  SetAccessibleName(编辑框20, L"随机字符库：");
  SetAccessibleName(编辑框21, L"长度");
  SetAccessibleName(编辑框22, L"范围：从");
  SetAccessibleName(编辑框23, L"到");
  SetAccessibleName(编辑框24, L"随机取文本");
  SetAccessibleName(编辑框25, L"测试结果");

  按钮10->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { SaveCustomText(); });
  按钮11->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { HideCustomText(); });
  按钮8->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { HideCustomText(); });
  按钮12->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { CustomTextSample(); });
  分组框5->Hide();
}

void TagPage::Load(const TaskRecord&) {
  RefreshTagList();
}

void TagPage::RefreshTagList() {
  TaskStore& store = editor_.State().store;
  store.Query(TagsOfTask(editor_.State().currentTaskId));
  超级列表框1->DeleteAllItems();
  store.MoveFirst();
  while (!store.AtEnd()) {
    const long row = 超级列表框1->InsertItem(超级列表框1->GetItemCount(), wxString());
    超级列表框1->SetItem(row, 0, ToWx(store.Read("编号")));
    超级列表框1->SetItem(row, 1, ToWx(store.Read("zjbName")));
    store.MoveNext();
  }
  store.Close();
}

void TagPage::ShowTag() {
  const long row = 超级列表框1->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
  if (row == -1) {
    // No tag chosen any more: nothing may be written into the one shown last.
    editor_.State().currentTagNumber.clear();
    编辑框14->SetEditable(true);
    SetBoxText(编辑框14, "");
    return;
  }
  ProcessState& state = editor_.State();
  state.currentTagNumber = FromWx(超级列表框1->GetItemText(row, 0));
  TaskStore& store = state.store;
  store.Query(TagByNumber(state.currentTagNumber));
  store.MoveFirst();
  SetBoxText(编辑框10, store.Read("zjbStartStr"));
  SetBoxText(编辑框11, store.Read("zjbEndStr"));
  SetBoxText(编辑框12, PagingMarker(store.Read("zjbkg")));
  SetBoxText(编辑框13, PagingMarker(store.Read("zjbText")));
  SetBoxText(编辑框14, store.Read("zjbName"));
  选择框1->SetValue(store.Read("zjbtxt") == "真");
  SetCustomKind(store.Read("zjbtxta"));
  SetBoxText(编辑框19, store.Read("zjbtxt1"));
  SetBoxText(编辑框20, store.Read("zjbtxt2a"));
  SetBoxText(编辑框21, store.Read("zjbtxt2b"));
  SetBoxText(编辑框22, store.Read("zjbtxt3a"));
  SetBoxText(编辑框23, store.Read("zjbtxt3b"));
  SetBoxText(编辑框24, store.Read("zjbtxt4"));
  SetBoxText(编辑框33, store.Read("zjbRUL"));
  store.Close();
  编辑框14->SetEditable(false);
}

TagRecord TagPage::TagFromBoxes() const {
  TagRecord tag;
  tag.zjbStartStr = BoxText(编辑框10);
  tag.zjbEndStr = BoxText(编辑框11);
  tag.zjbkg = BoxText(编辑框12);
  tag.zjbText = BoxText(编辑框13);
  tag.zjbName = BoxText(编辑框14);
  tag.zjbtxt = 选择框1->GetValue() ? "真" : "假";
  tag.zjbRUL = BoxText(编辑框33);
  tag.zjbtxta = CustomKind();
  tag.zjbtxt1 = BoxText(编辑框19);
  tag.zjbtxt2a = BoxText(编辑框20);
  tag.zjbtxt2b = BoxText(编辑框21);
  tag.zjbtxt3a = BoxText(编辑框22);
  tag.zjbtxt3b = BoxText(编辑框23);
  tag.zjbtxt4 = BoxText(编辑框24);
  return tag;
}

void TagPage::InsertTagOfTask(const TagRecord& tag) {
  ProcessState& state = editor_.State();
  if (state.store.Execute(InsertTag(state.currentTaskId, tag))) {
    RefreshTagList();
    editor_.Message(L"添加成功");
    WarnOfASharedName(tag.zjbName);
  } else {
    editor_.Message(L"添加失败！");
  }
}

void TagPage::WarnOfASharedName(const Text& name) {
  // The list has just been read again, so it holds every tag of the task.
  int count = 0;
  for (int row = 0; row < 超级列表框1->GetItemCount(); ++row) {
    if (FromWx(超级列表框1->GetItemText(row, 1)) == name) ++count;
  }
  // Not refused: older tasks may hold such names.
  if (count > 1) editor_.Message(ToWx(SharedTagNameWarning(name)));
}

void TagPage::AddTag() {
  if (BoxText(编辑框14).empty()) {
    editor_.Message(L"请输入标签相关内容");
    return;
  }
  const TagRecord tag = TagFromBoxes();
  ProcessState& state = editor_.State();
  if (state.currentTaskId != "-1") {
    InsertTagOfTask(tag);
  } else if (state.store.Execute(InsertTask(editor_.Values()))) {
    // The task needs a row before a tag can name it. Rows are listed in
    // ascending id, so the last one listed is the task just inserted.
    editor_.LoadTaskList();
    state.currentTaskId = IntegerToText(ToInteger(state.lastListedTaskId));
    InsertTagOfTask(tag);
  } else {
    editor_.Message(L"更新任务失败");
  }
  ClearTagBoxes();
}

void TagPage::ClearTagBoxes() {
  for (wxTextCtrl* box : {编辑框10, 编辑框11, 编辑框12, 编辑框13, 编辑框14}) SetBoxText(box, "");
}

bool TagPage::ChosenTagListed() const {
  const Text& number = editor_.State().currentTagNumber;
  if (number.empty()) return false;
  const wxString shown = ToWx(number);
  for (int row = 0; row < 超级列表框1->GetItemCount(); ++row) {
    if (超级列表框1->GetItemText(row, 0) == shown) return true;
  }
  return false;
}

void TagPage::ChangeTag() {
  ProcessState& state = editor_.State();
  // Only a tag of this task, chosen in this window, is ever written.
  if (!ChosenTagListed() ||
      !state.store.Execute(UpdateTag(state.currentTagNumber, TagFromBoxes()))) {
    editor_.Message(L"更新标签失败");
    return;
  }
  RefreshTagList();
  editor_.Message(L"更新标签成功！ " + 编辑框14->GetValue());
  WarnOfASharedName(BoxText(编辑框14));
  ClearTagBoxes();
  state.currentTagNumber.clear();
}

void TagPage::DeleteTag() {
  const long row = 超级列表框1->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
  if (row == -1) {
    editor_.Message(L"删除数据失败！@");
    return;
  }
  const wxString number = 超级列表框1->GetItemText(row, 0);
  const wxString name = 超级列表框1->GetItemText(row, 1);
  // A deleted tag cannot be had back: the user says so first.
  if (!editor_.Confirm(L"确定要删除标签“" + name + L"”（编号 " + number + L"）吗？删除后无法恢复。",
                       L"删除标签")) {
    return;
  }
  if (!editor_.State().store.Execute(xl::DeleteTag(FromWx(number)))) {
    editor_.Message(L"删除数据失败！@");
    return;
  }
  RefreshTagList();
  editor_.Announce(L"已删除标签：" + name);
}

void TagPage::ShowCustomText() {
  if (分组框5->IsShown()) return;
  opener_ = wxWindow::FindFocus();
  ParkingLot& lot = editor_.Parking();
  分组框5->Show();  // still parked: on screen once it is back
  lot.Return(分组框5);
  // The layer lies over the right part of the page; what it covers waits
  // meanwhile, so no native control draws through it and a screen reader
  // meets only what is on screen.
  const wxRect layer = 分组框5->GetRect();
  for (wxWindow* child : GetChildren()) {
    if (child != 分组框5 && child->IsShown() && child->GetRect().Intersects(layer)) {
      covered_.push_back(child);
    }
  }
  for (wxWindow* child : covered_) lot.Park(child);
  // One 确定 and one 取消 at a time: the group's while it is shown.
  lot.Park(editor_.按钮5);
  lot.Park(editor_.按钮6);
  分组框5->Raise();
  按钮10->SetDefault();
  // The keyboard goes into the group: on the chosen kind, or the first.
  wxRadioButton* kinds[] = {单选框1, 单选框2, 单选框3, 单选框4};
  wxRadioButton* first = 单选框1;
  for (wxRadioButton* kind : kinds) {
    if (kind->GetValue()) first = kind;
  }
  first->SetFocus();
}

void TagPage::HideCustomText() {
  if (!分组框5->IsShown()) return;
  ParkingLot& lot = editor_.Parking();
  wxWindow* focus = wxWindow::FindFocus();
  const bool hadFocus = !focus || focus == 分组框5 || 分组框5->IsDescendant(focus);
  // The keyboard leaves the group before it goes, so it is never on a
  // window that left the screen.
  wxWindow* back = opener_ && opener_ != 分组框5 && !分组框5->IsDescendant(opener_) &&
                           IsDescendant(opener_) && !lot.Parked(opener_)
                       ? opener_.get()
                       : 按钮9;
  opener_ = nullptr;
  if (hadFocus) back->SetFocus();
  分组框5->Hide();
  lot.Park(分组框5);
  // Back in the reverse order of leaving, so each finds its Tab place.
  lot.Return(editor_.按钮6);
  lot.Return(editor_.按钮5);
  for (auto child = covered_.rbegin(); child != covered_.rend(); ++child) lot.Return(*child);
  covered_.clear();
  editor_.按钮5->SetDefault();
  // Where the group was is drawn again now, not at the next focus change.
  Refresh();
  Update();
  if (hadFocus && wxWindow::FindFocus() != back) back->SetFocus();
}

void TagPage::SaveCustomText() {
  ProcessState& state = editor_.State();
  if (!ChosenTagListed() ||
      !state.store.Execute(UpdateCustomText(state.currentTagNumber, TagFromBoxes()))) {
    editor_.Message(L"更新标签失败");
    return;
  }
  RefreshTagList();
  editor_.Message(L"更新标签成功！ " + 编辑框14->GetValue());
  HideCustomText();
}

Text TagPage::CustomKind() const {
  Text kind;
  const wxRadioButton* buttons[] = {单选框1, 单选框2, 单选框3, 单选框4};
  for (int i = 0; i < 4; ++i) {
    if (buttons[i]->GetValue()) kind = IntegerToText(i + 1);
  }
  return kind;
}

void TagPage::SetCustomKind(const Text& kind) {
  wxRadioButton* buttons[] = {单选框1, 单选框2, 单选框3, 单选框4};
  for (int i = 0; i < 4; ++i) {
    if (kind == IntegerToText(i + 1)) buttons[i]->SetValue(true);
  }
}

void TagPage::CustomTextSample() {
  TagRecord tag = TagFromBoxes();
  if (tag.zjbtxta.empty()) return;
  Random& random = editor_.State().random;
  random.Seed();
  const Text sample = MakeCustomText(tag, random);
  SetBoxText(编辑框25, sample);
  editor_.Announce(L"测试结果：" + ResultStart(sample));
}

void TagPage::TestCollection() {
  const std::optional<wxString> typed = editor_.Ask(L"请输入测试采集地址");
  if (!typed || typed->empty()) return;
  const std::optional<TaskEditor::Fetched> page = editor_.FetchPageWithStatus(FromWx(*typed));
  if (!page) return;  // the window was closed while the page was on its way
  if (const Text why = FetchFailure(page->status, page->failure); !why.empty()) {
    editor_.Message(L"测试采集失败：" + ToWx(why), TestResultTitle());
    return;
  }
  const Text value = PatternList(editor_.过滤页->RemovalPatterns())
                         .RemoveAll(CutBetween(page->page, BoxText(编辑框10), BoxText(编辑框11)));
  editor_.Announce(L"测试采集：共 " + wxString::Format("%zu", value.size()) + L" 字节，" +
                   ResultStart(value));
  editor_.ShowResult(value);
}

}  // namespace xl
