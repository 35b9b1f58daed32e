#include "widgets/browser_box.hpp"

#include <wx/filename.h>
#include <wx/stattext.h>
#include <wx/webview.h>

#include <algorithm>

#include "widgets/chinese_ui.hpp"

namespace xl {

BrowserBox::BrowserBox(wxWindow* parent, const wxPoint& pos, const wxSize& size, bool wanted,
                       bool lazy)
    : parent_(parent), pos_(pos), size_(size), wanted_(wanted), lazy_(lazy) {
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
  if (browser_) {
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
