#include "editor/editor_support.hpp"

#include <dlfcn.h>
#include <wx/app.h>
#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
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
