#include "widgets/browser_box.hpp"

#include <gtk/gtk.h>
#include <wx/bookctrl.h>
#include <wx/filename.h>
#include <wx/stattext.h>
#include <wx/toplevel.h>
#include <wx/weakref.h>
#include <wx/webview.h>

#include <algorithm>
#include <vector>

#include "widgets/accessible_name.hpp"
#include "widgets/chinese_ui.hpp"

namespace xl {
namespace {

// The title of the notebook page that window lies on ("" if none).
wxString PageTitle(wxWindow* window) {
  for (wxWindow* page = window; page && page->GetParent(); page = page->GetParent()) {
    if (auto* book = dynamic_cast<wxBookCtrlBase*>(page->GetParent())) {
      const int index = book->FindPage(page);
      if (index != wxNOT_FOUND) return book->GetPageText(static_cast<size_t>(index));
    }
  }
  return wxString();
}

// The engine's view widget; it holds the keyboard focus while the user is
// in the document.
GtkWidget* ViewOf(wxWebView* browser) {
  auto* view = static_cast<GtkWidget*>(browser->GetNativeBackend());
  return view && GTK_IS_WIDGET(view) ? view : nullptr;
}

// Run in the document when the view gets the focus from outside (wx moves
// the focus onto the view itself, which leaves the page with no focus of its
// own, and a screen reader with nothing to read): the document's body takes
// it, so the document reads as focused, unless a link of it has it still.
// Tab goes on from there to its first link.
constexpr const char* kFocusDocument =
    "(function () {"
    "  var a = document.activeElement, body = document.body;"
    "  if (!body || (a && a !== body && a !== document.documentElement)) return;"
    "  var had = body.hasAttribute('tabindex');"
    "  if (!had) body.setAttribute('tabindex', '-1');"
    "  body.style.outline = 'none';"
    "  body.focus();"
    "  if (!had) body.removeAttribute('tabindex');"
    "})();";

struct Held {
  wxWeakRef<wxWebView> browser;
};

// The controls of window that Tab stops at, in the order it does: the
// children in their order, a container before what it holds, only what is
// on screen (a notebook's current page) and enabled.
void TabStops(wxWindow* window, std::vector<wxWindow*>& stops) {
  for (wxWindow* child : window->GetChildren()) {
    if (child->IsTopLevel() || !child->IsShownOnScreen() || !child->IsEnabled()) continue;
    if (child->CanAcceptFocusFromKeyboard()) stops.push_back(child);
    if (!dynamic_cast<wxWebView*>(child)) TabStops(child, stops);
  }
}

// GTK asks the view to move the focus on; a view that holds the focus is
// asked because its document has no further link that way (the engine hands
// the focus back to the window). The window's next (previous) control in
// the tab order takes it; GTK's own move would start over from the window's
// first control, as the view is not among the stops wx gives GTK.
gboolean OnMoveFocus(GtkWidget* view, GtkDirectionType direction, gpointer data) {
  wxWebView* browser = static_cast<Held*>(data)->browser;
  if (!browser || !gtk_widget_has_focus(view)) return FALSE;
  if (direction != GTK_DIR_TAB_FORWARD && direction != GTK_DIR_TAB_BACKWARD) return FALSE;
  std::vector<wxWindow*> stops;
  TabStops(wxGetTopLevelParent(browser), stops);
  const auto at = std::find(stops.begin(), stops.end(), browser);
  if (at == stops.end() || stops.size() < 2) return FALSE;
  const std::size_t here = static_cast<std::size_t>(at - stops.begin());
  const std::size_t next = direction == GTK_DIR_TAB_FORWARD
                               ? (here + 1) % stops.size()
                               : (here + stops.size() - 1) % stops.size();
  // After the key that asked has been handled: the engine may hand the same
  // Tab on to the window, which would move the focus once more from there.
  browser->CallAfter([target = wxWeakRef<wxWindow>(stops[next])] {
    if (target) target->SetFocusFromKbd();
  });
  return TRUE;
}

gboolean OnFocusIn(GtkWidget* /*view*/, GdkEvent* /*event*/, gpointer data) {
  if (wxWebView* browser = static_cast<Held*>(data)->browser) {
    browser->RunScriptAsync(kFocusDocument);
  }
  return FALSE;
}

void Release(gpointer data, GClosure* /*closure*/) {
  delete static_cast<Held*>(data);
}

// The view's part in the keyboard's tab order and its name for a reader.
void ServeKeyboard(wxWebView* browser, const wxString& name) {
  SetAccessibleName(browser, name);
  GtkWidget* view = ViewOf(browser);
  if (!view) return;
  atk_object_set_name(gtk_widget_get_accessible(view), name.utf8_str().data());
  g_signal_connect_data(view, "focus", G_CALLBACK(OnMoveFocus), new Held{browser}, Release,
                        GConnectFlags(0));
  g_signal_connect_data(view, "focus-in-event", G_CALLBACK(OnFocusIn), new Held{browser}, Release,
                        G_CONNECT_AFTER);
}

}  // namespace

BrowserBox::BrowserBox(wxWindow* parent, const wxPoint& pos, const wxSize& size, bool wanted,
                       bool lazy, const wxString& name)
    : parent_(parent), pos_(pos), size_(size), wanted_(wanted), lazy_(lazy), name_(name) {
  if (!lazy) Create();
}

void BrowserBox::Create() {
  if (created_) return;
  created_ = true;
  // Made late, after the page has its size: the form's place, ending at the
  // page's edge (the toolkit's tab headers are taller than the form's).
  const wxSize room = parent_->GetClientSize();
  if (room.x > pos_.x && room.y > pos_.y) {
    size_.x = std::min(size_.x, room.x - pos_.x);
    size_.y = std::min(size_.y, room.y - pos_.y);
  }
  if (wanted_ && wxWebView::IsBackendAvailable(wxWebViewBackendDefault)) {
    browser_ = wxWebView::New(parent_, wxID_ANY, wxWebViewDefaultURLStr, pos_, size_);
  }
  if (name_.empty()) name_ = PageTitle(parent_);
  if (browser_) {
    ServeKeyboard(browser_, name_);
    // The engine's own error page is English: a page that cannot be loaded
    // shows ours instead.
    // Shown once the engine has finished with the failed load, which would
    // otherwise replace ours with its own page.
    browser_->Bind(wxEVT_WEBVIEW_ERROR, [this](wxWebViewEvent& e) {
      if (e.GetInt() == wxWEBVIEW_NAV_ERR_USER_CANCELLED) return;
      const wxString page = LoadErrorPage(e.GetURL(), e.GetInt());
      browser_->CallAfter([browser = browser_, page] { browser->SetPage(page, wxString()); });
    });
  }
  if (!browser_) {
    fallback_ = new wxStaticText(parent_, wxID_ANY, address_, pos_, size_, wxST_NO_AUTORESIZE);
  } else if (!address_.empty()) {
    browser_->LoadURL(address_);
  }
}

wxWebView* BrowserBox::Browser() {
  Create();
  return browser_;
}

wxWindow* BrowserBox::Window() {
  Create();
  return browser_ ? static_cast<wxWindow*>(browser_) : fallback_;
}

wxString BrowserBox::Navigate(const wxString& address) {
  wxString url = address;
  if (!url.empty() && !url.Contains("://") && !url.StartsWith("about:")) {
    wxFileName file(url);
    file.MakeAbsolute();
    url = wxFileName::FileNameToURL(file);
  }
  address_ = url;
  if (!created_ && lazy_) return url;  // loaded when the control is made
  Create();
  if (browser_) {
    browser_->LoadURL(url);
  } else {
    fallback_->SetLabel(url);
  }
  return url;
}

}  // namespace xl
