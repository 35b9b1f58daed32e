/*
 * Runs a scripted list of commands against the live window, one line per tick of this timer, while
 * the main window still exists. Each line is split into a command word, a name and a value, and
 * then acts on the main window or on the task editor currently open. Controls are found by window
 * name inside that editor. Toolbar and button clicks are queued as events, so `Notify` returns
 * before their handlers run. A screenshot finds the target's X11 id through GTK functions looked
 * up by name and passes it to the external `import` command.
 */
#include "app/test_script.hpp"

#include <dlfcn.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/radiobut.h>
#include <wx/textfile.h>
#include <wx/utils.h>

#include <cstdio>
#include <cstdlib>

#include "app/main_window.hpp"
#include "editor/task_editor.hpp"

namespace xl {
namespace {

// Each tick runs at most one line, so a wait ends on the first tick after its time has passed.
constexpr int kTickMs = 100;

// Returns the first top-level `TaskEditor` that is both shown and open. When there is none, every
// editor command silently does nothing.
TaskEditor* OpenEditor() {
  for (wxWindow* window : wxTopLevelWindows) {
    auto* editor = dynamic_cast<TaskEditor*>(window);
    if (editor && editor->IsShown() && editor->IsOpen()) return editor;
  }
  return nullptr;
}

// The search is limited to the open editor, so a name that exists only in the main window is not
// found.
wxWindow* Control(const wxString& name) {
  TaskEditor* editor = OpenEditor();
  return editor ? wxWindow::FindWindowByName(name, editor) : nullptr;
}

// `QueueEvent` takes ownership of the heap event and delivers it later from the event loop, so a
// modal dialog opened by the handler does not block this tick.
void Post(wxWindow* target, wxEventType type, int id) {
  auto* event = new wxCommandEvent(type, id);
  event->SetEventObject(target);
  target->GetEventHandler()->QueueEvent(event);
}

void Set(wxWindow* control, const wxString& value) {
  if (auto* box = dynamic_cast<wxTextCtrl*>(control)) {
    wxString text = value;
    // The two characters backslash and n written in a script become a real line break. Controls of
    // any type other than these four are left unchanged.
    text.Replace("\\n", "\n");
    box->SetValue(text);
  } else if (auto* list = dynamic_cast<wxChoice*>(control)) {
    list->SetStringSelection(value);
  } else if (auto* check = dynamic_cast<wxCheckBox*>(control)) {
    check->SetValue(value == "1");
  } else if (auto* radio = dynamic_cast<wxRadioButton*>(control)) {
    radio->SetValue(value == "1");
  }
}

// The window's X11 id, for the screenshot program.
unsigned long WindowXid(wxWindow* window) {
  using GetWindow = void* (*)(void*);
  using GetXid = unsigned long (*)(void*);
  // Both functions are resolved by name in the running process; if either is missing, 0 is
  // returned and the shot is skipped.
  auto getWindow = reinterpret_cast<GetWindow>(dlsym(RTLD_DEFAULT, "gtk_widget_get_window"));
  auto getXid = reinterpret_cast<GetXid>(dlsym(RTLD_DEFAULT, "gdk_x11_window_get_xid"));
  if (!getWindow || !getXid) return 0;
  void* gdkWindow = getWindow(window->GetHandle());
  return gdkWindow ? getXid(gdkWindow) : 0;
}

}  // namespace

TestScript::TestScript(MainWindow& window, std::vector<wxString> lines)
    : window_(&window), lines_(std::move(lines)), resume_(std::chrono::steady_clock::now()) {
  Start(kTickMs);
}

void TestScript::Notify() {
  // `window_` is a weak reference, so it becomes null once the main window is destroyed and the
  // timer then stops.
  if (!window_ || next_ >= lines_.size()) {
    Stop();
    return;
  }
  if (std::chrono::steady_clock::now() < resume_) return;
  // `next_` advances before the line runs, so a line that fails is not retried.
  Run(lines_[next_++]);
}

void TestScript::Run(const wxString& raw) {
  wxString line = raw;
  line.Trim(false);
  if (line.empty() || line.StartsWith("#")) return;
  // For example, "set 正文 a b" gives command "set", name "正文" and value "a b".
  const wxString command = line.BeforeFirst(' ');
  wxString rest = line.AfterFirst(' ');
  const wxString name = rest.BeforeFirst(' ');
  const wxString value = rest.AfterFirst(' ');
  long number = 0;
  // The whole remainder is parsed, so "wait 500" gives 500. A numeric command works only when
  // nothing follows its number.
  rest.ToLong(&number);
  MainWindow& window = *window_;
  if (command == "wait") {
    resume_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(number);
  } else if (command == "tool") {
    // Toolbar item N is addressed by the id `kToolBase` + N.
    auto* event = new wxCommandEvent(wxEVT_TOOL, MainWindow::kToolBase + int(number));
    event->SetEventObject(window.工具条1);
    window.工具条1->GetEventHandler()->QueueEvent(event);
  } else if (command == "row") {
    window.超级列表框1->SetItemState(number, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                                     wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
  } else if (command == "page") {
    if (TaskEditor* editor = OpenEditor()) editor->选择夹1->SetSelection(number);
  } else if (command == "set") {
    if (wxWindow* control = Control(name)) Set(control, value);
  } else if (command == "click") {
    if (wxWindow* button = Control(name)) Post(button, wxEVT_BUTTON, button->GetId());
  } else if (command == "tagrow") {
    if (TaskEditor* editor = OpenEditor()) {
      wxListCtrl* list = editor->采集内容页->超级列表框1;
      for (int i = 0; i < list->GetItemCount(); ++i) {
        // Every other row is deselected, so only the row at `number` stays selected before
        // `ShowTag` runs.
        list->SetItemState(i, i == number ? wxLIST_STATE_SELECTED : 0, wxLIST_STATE_SELECTED);
      }
      editor->采集内容页->ShowTag();
    }
  } else if (command == "shot") {
    wxWindow* target = OpenEditor();
    if (!target) target = &window;
    // Pending repaints are done first, so the capture shows the current state.
    target->Update();
    const unsigned long xid = WindowXid(target);
    if (xid != 0) {
      // The file name is the whole remainder in quotes, so it may contain spaces. The call is
      // synchronous, so the next line waits until the file is written.
      wxExecute(wxString::Format("import -window 0x%lx \"%s\"", xid, rest), wxEXEC_SYNC);
    }
  } else if (command == "quit") {
    window.Close(true);
  } else {
    std::fprintf(stderr, "test script: unknown command %s\n", command.utf8_str().data());
  }
}

std::unique_ptr<TestScript> StartTestScript(MainWindow& window) {
  const char* file = std::getenv("XINGLAN_TEST_SCRIPT");
  // An empty variable is treated the same as an unset one.
  if (!file || !*file) return nullptr;
  wxTextFile text;
  if (!text.Open(wxString::FromUTF8(file), wxConvUTF8)) {
    std::fprintf(stderr, "test script: cannot read %s\n", file);
    return nullptr;
  }
  std::vector<wxString> lines;
  for (std::size_t i = 0; i < text.GetLineCount(); ++i) lines.push_back(text[i]);
  return std::make_unique<TestScript>(window, std::move(lines));
}

}  // namespace xl
