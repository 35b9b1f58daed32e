#include "editor/editor_support.hpp"

#include <dlfcn.h>
#include <gtk/gtk.h>
#include <wx/app.h>
#include <wx/arrstr.h>
#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/msgdlg.h>
#include <wx/textdlg.h>

#include <algorithm>
#include <thread>

#include "widgets/wx_text.hpp"

namespace xl {
namespace {

// The few GTK entry points used, looked up in the already loaded toolkit
// (the program is linked against it through wx; its headers are not needed).
template <typename F>
F Lookup(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
}

}  // namespace

InputSeam DefaultInputSeam() {
  return [](wxWindow* parent, const wxString& title) -> std::optional<wxString> {
    wxTextEntryDialog dialog(parent, wxString(), title, wxString());
    // No prompt: the title names the box, and its field, for a screen reader.
    SetDialogRole(&dialog, DialogRole::kDialog, title, wxString());
    for (wxWindow* child : dialog.GetChildren()) {
      if (dynamic_cast<wxTextCtrl*>(child)) SetAccessibleName(child, title);
    }
    if (dialog.ShowModal() != wxID_OK) return std::nullopt;
    return dialog.GetValue();
  };
}

ConfirmSeam DefaultConfirmSeam() {
  return [](wxWindow* parent, const wxString& text, const wxString& title) {
    wxMessageDialog dialog(parent, text, title, wxOK | wxCANCEL | wxICON_QUESTION);
    dialog.SetOKCancelLabels(wxString(L"确定"), wxString(L"取消"));
    return dialog.ShowModal() == wxID_OK;
  };
}

namespace {

// The accessibles of a control: its own widget's, a multi-line box's text
// view's, and that of the widget that takes the focus.
std::vector<AtkObject*> AccessiblesOf(wxWindow* control) {
  std::vector<AtkObject*> found;
  auto add = [&found](GtkWidget* widget) {
    if (!widget) return;
    AtkObject* accessible = gtk_widget_get_accessible(widget);
    if (accessible && std::find(found.begin(), found.end(), accessible) == found.end()) {
      found.push_back(accessible);
    }
  };
  GtkWidget* widget = control->GetHandle();
  add(widget);
  if (widget && GTK_IS_BIN(widget)) add(gtk_bin_get_child(GTK_BIN(widget)));
  add(control->GetConnectWidget());
  return found;
}

}  // namespace

void DescribeBy(wxWindow* input, wxWindow* example) {
  if (!input || !example) return;
  const std::vector<AtkObject*> examples = AccessiblesOf(example);
  if (examples.empty()) return;
  wxString text;
  if (auto* box = dynamic_cast<wxTextCtrl*>(example)) {
    text = box->GetValue();
  } else {
    text = example->GetLabel();
  }
  const wxScopedCharBuffer utf8 = text.Trim().Trim(false).utf8_str();
  for (AtkObject* accessible : AccessiblesOf(input)) {
    atk_object_set_description(accessible, utf8.data());
    atk_object_add_relationship(accessible, ATK_RELATION_DESCRIBED_BY, examples.back());
    atk_object_add_relationship(examples.back(), ATK_RELATION_DESCRIPTION_FOR, accessible);
  }
}

wxString ResultStart(const Text& value) {
  constexpr std::size_t kMost = 60;
  wxString text = ToWx(value);
  text.Replace("\r\n", "\n");
  wxString line;
  for (const wxString& part : wxSplit(text, '\n', '\0')) {
    line = wxString(part).Trim().Trim(false);
    if (!line.empty()) break;
  }
  if (line.empty()) return L"（空）";
  if (line.length() > kMost) line = line.Left(kMost) + L"……";
  return line;
}

Text FetchFailure(long status, const Text& failure) {
  if (!failure.empty()) return failure;
  if (status >= 400) return "服务器回答 HTTP " + IntegerToText(status);
  return {};
}

void SetAccessibleDescription(wxWindow* control, const wxString& description) {
  if (!control) return;
  const wxScopedCharBuffer utf8 = description.utf8_str();
  for (AtkObject* accessible : AccessiblesOf(control)) {
    atk_object_set_description(accessible, utf8.data());
  }
}

FocusKeeper::FocusKeeper() : focus_(wxWindow::FindFocus()) {}

FocusKeeper::~FocusKeeper() {
  wxWindow* window = focus_.get();
  if (window && window->IsShownOnScreen() && window->IsEnabled() &&
      wxWindow::FindFocus() != window) {
    window->SetFocus();
  }
}

void DialogEventHost::ProcessEvents() {
  if (wxEventLoopBase* loop = wxEventLoopBase::GetActive()) {
    loop->YieldFor(wxEVT_CATEGORY_ALL);
  } else if (wxTheApp) {
    wxTheApp->Yield(true);
  }
}

void DialogEventHost::WaitForEvents(std::chrono::milliseconds most) {
  std::this_thread::sleep_for(
      std::clamp(most, std::chrono::milliseconds(0), std::chrono::milliseconds(5)));
}

wxString LabelText(const wchar_t* text) {
  wxString label(text);
  label.Replace("\r\n", "\n");
  return label;
}

wxStaticText* MakeLabel(wxWindow* parent, const wxString& name, const wchar_t* text, int x, int y,
                        int w, int h, long style) {
  return new wxStaticText(parent, wxID_ANY, LabelText(text), wxPoint(x, y), wxSize(w, h),
                          style | wxST_NO_AUTORESIZE, name);
}

wxTextCtrl* MakeBox(wxWindow* parent, const wxString& name, int x, int y, int w, int h,
                    BoxStyle style, const wxString& initial) {
  long flags = wxBORDER_SUNKEN;
  switch (style) {
    case BoxStyle::kPlain:
      break;
    case BoxStyle::kLines:
      flags |= wxTE_MULTILINE | wxHSCROLL | wxVSCROLL | wxTE_DONTWRAP;
      break;
    case BoxStyle::kCentred:
      flags |= wxTE_CENTRE;
      break;
    case BoxStyle::kReadOnly:
      flags |= wxTE_READONLY;
      break;
    case BoxStyle::kReadOnlyLines:
      flags |= wxTE_READONLY | wxTE_MULTILINE | wxHSCROLL | wxVSCROLL | wxTE_DONTWRAP;
      break;
  }
  return new wxTextCtrl(parent, wxID_ANY, initial, wxPoint(x, y), wxSize(w, h), flags,
                        wxDefaultValidator, name);
}

wxChoice* MakeEncodingList(wxWindow* parent, const wxString& name, int x, int y, int w, int h) {
  const wxString items[] = {"gb2312", "utf-8"};
  auto* list = new wxChoice(parent, wxID_ANY, wxPoint(x, y), wxSize(w, h), 2, items, 0,
                            wxDefaultValidator, name);
  list->SetSelection(0);
  return list;
}

Text SelectedEncoding(const wxChoice* list) {
  return FromWx(list->GetStringSelection());
}

void LoadEncoding(wxChoice* list, const Text& stored) {
  if (stored != "gb2312") list->SetSelection(1);
}

namespace {

// The bytes a box was given and the text it showed for them. While the box
// still shows that text, the user has not changed it, and the bytes are its
// text exactly (an "\n" line break stays "\n", a byte the toolkit cannot
// show stays that byte).
class GivenBytes final : public wxClientData {
 public:
  GivenBytes(Text bytes, wxString shown) : bytes(std::move(bytes)), shown(std::move(shown)) {}
  Text bytes;
  wxString shown;
};

}  // namespace

Text BoxText(const wxTextCtrl* box) {
  wxString value = box->GetValue();
  if (const auto* given = dynamic_cast<const GivenBytes*>(box->GetClientObject());
      given && given->shown == value) {
    return given->bytes;
  }
  value.Replace("\r\n", "\n");
  value.Replace("\n", "\r\n");
  return FromWx(value);
}

void SetBoxText(wxTextCtrl* box, const Text& text) {
  wxString value = ToWx(text);
  value.Replace("\r\n", "\n");
  // Recorded before the change, so a handler of the change reads the bytes;
  // then with what the box really shows (the toolkit may alter it).
  auto* given = new GivenBytes(text, value);
  box->SetClientObject(given);
  box->SetValue(value);
  given->shown = box->GetValue();
}

void TightenTabs(wxWindow* book) {
  using NewProvider = void* (*)();
  using LoadData = int (*)(void*, const char*, long, void**);
  using StyleContext = void* (*)(void*);
  using AddProvider = void (*)(void*, void*, unsigned);
  using Unref = void (*)(void*);
  static const auto newProvider = Lookup<NewProvider>("gtk_css_provider_new");
  static const auto load = Lookup<LoadData>("gtk_css_provider_load_from_data");
  static const auto context = Lookup<StyleContext>("gtk_widget_get_style_context");
  static const auto add = Lookup<AddProvider>("gtk_style_context_add_provider");
  static const auto unref = Lookup<Unref>("g_object_unref");
  if (!newProvider || !load || !context || !add || !unref || !book->GetHandle()) return;
  static constexpr char kCss[] = "tab { padding: 3px 5px; min-width: 0px; }";
  void* provider = newProvider();
  if (load(provider, kCss, static_cast<long>(sizeof kCss - 1), nullptr)) {
    constexpr unsigned kPriorityApplication = 600;
    add(context(book->GetHandle()), provider, kPriorityApplication);
  }
  unref(provider);
}

int TabRowWidth(wxWindow* book) {
  using SetScrollable = void (*)(void*, int);
  using PreferredWidth = void (*)(void*, int*, int*);
  static const auto scrollable = Lookup<SetScrollable>("gtk_notebook_set_scrollable");
  static const auto preferred = Lookup<PreferredWidth>("gtk_widget_get_preferred_width");
  void* widget = book->GetHandle();
  if (!scrollable || !preferred || !widget) return 0;
  // Unscrollable, a notebook's minimum width is its whole tab row.
  int least = 0;
  int natural = 0;
  scrollable(widget, 0);
  preferred(widget, &least, &natural);
  scrollable(widget, 1);
  return least;
}

ParkingLot::ParkingLot(wxWindow* owner)
    : lot_(new wxFrame(owner, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
                       wxFRAME_NO_TASKBAR | wxFRAME_FLOAT_ON_PARENT, L"停放区")) {}

void ParkingLot::Park(wxWindow* window) {
  if (Parked(window) || !window->GetParent()) return;
  wxWindow* parent = window->GetParent();
  Place place{parent, window->GetRect(), {}};
  for (wxWindow* sibling : parent->GetChildren()) place.siblings.push_back(sibling);
  places_.emplace(window, std::move(place));
  window->Reparent(lot_);
}

void ParkingLot::Return(wxWindow* window) {
  const auto found = places_.find(window);
  if (found == places_.end()) return;
  const Place place = found->second;
  places_.erase(found);
  window->Reparent(place.parent);
  window->SetSize(place.rect);
  // The toolkit would show it when next idle; a shown window is there at once.
  window->GTKShowFromOnIdle();
  // A window put back comes last among its siblings: the order they had
  // when it left is restored for those that are there.
  wxWindow* before = nullptr;
  for (wxWindow* sibling : place.siblings) {
    if (sibling->GetParent() != place.parent) continue;
    if (before) sibling->MoveAfterInTabOrder(before);
    before = sibling;
  }
}

bool ParkingLot::Parked(const wxWindow* window) const {
  return places_.count(window) != 0;
}

bool PutOnClipboard(const wxString& text) {
  wxClipboardLocker lock;
  if (!lock) return false;
  wxTheClipboard->Clear();
  return wxTheClipboard->SetData(new wxTextDataObject(text));
}

}  // namespace xl
