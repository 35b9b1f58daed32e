#include "notice/notice_window.hpp"

#include <gtk/gtk.h>
#include <wx/display.h>
#include <wx/filename.h>
#include <wx/webview.h>

namespace xl {
namespace {

// The close button keeps the label's look and place: no relief, no padding,
// no frame, so it is as tall as its text.
void FlattenButton(wxButton* button) {
  GtkWidget* widget = button->GetHandle();
  if (!widget) return;
  static const char kCss[] =
      "button { padding: 0; margin: 0; min-height: 0; min-width: 0; border-width: 0;"
      " background: none; box-shadow: none; }";
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, kCss, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  if (GTK_IS_BUTTON(widget)) gtk_button_set_relief(GTK_BUTTON(widget), GTK_RELIEF_NONE);
  // As large as its text: the form's place reaches past the window's edge.
  button->SetMinSize(wxDefaultSize);  // the form's size was taken as the least
  button->InvalidateBestSize();
  button->SetSize(button->GetBestSize());
}

}  // namespace

wxString PageAddress(const wxString& address) {
  if (address.empty() || address.Contains("://") || address.StartsWith("about:")) return address;
  wxFileName file(address);
  file.MakeAbsolute();
  return wxFileName::FileNameToURL(file);
}

NoticeWindow::NoticeWindow(wxWindow* parent, const wxString& address, Options options)
    : wxFrame(parent, wxID_ANY, L"最新的通知", wxDefaultPosition, wxSize(kWidth, kHeight),
              wxBORDER_NONE | wxSTAY_ON_TOP),
      options_(options),
      address_(PageAddress(address)) {
  SetSize(kWidth, kHeight);
  // Announced as it appears: a notification becoming showing is what a
  // screen reader presents without the focus moving.
  if (GtkWidget* widget = GetHandle()) {
    AtkObject* accessible = gtk_widget_get_accessible(widget);
    atk_object_set_role(accessible, ATK_ROLE_NOTIFICATION);
    atk_object_set_name(accessible, wxString(L"最新的通知").utf8_str().data());
  }
  标签2 = new wxStaticText(this, wxID_ANY, L"最新的通知", wxPoint(5, 2), wxSize(88, 16));
  标签1 = new wxButton(this, wxID_ANY, L"点击关闭  ×", wxPoint(246, 1), wxSize(88, 16),
                       wxBU_EXACTFIT | wxBORDER_NONE);
  FlattenButton(标签1);
  标签1->SetCursor(wxCursor(wxCURSOR_HAND));
  标签1->Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent&) { CloseNotice(); });
  标签1->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { CloseNotice(); });
  // A screen reader announces what it does, not the sign drawn.
  if (GtkWidget* widget = 标签1->GetHandle()) {
    atk_object_set_name(gtk_widget_get_accessible(widget), wxString(L"关闭").utf8_str().data());
  }
  Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& e) {
    if (e.GetKeyCode() == WXK_ESCAPE) {
      CloseNotice();
    } else {
      e.Skip();
    }
  });
  const wxPoint browserAt(6, 18);
  const wxSize browserSize(312, 217);
  if (options_.browser && wxWebView::IsBackendAvailable(wxWebViewBackendDefault)) {
    // Nothing checks whether the page loads: the slide runs all the same.
    超文本浏览框1 = wxWebView::New(this, wxID_ANY, address_, browserAt, browserSize);
  }
  if (!超文本浏览框1) {
    超文本浏览框1 =
        new wxStaticText(this, wxID_ANY, address_, browserAt, browserSize, wxST_NO_AUTORESIZE);
  }

  const wxSize screen =
      options_.screen != wxDefaultSize ? options_.screen : wxDisplay(0u).GetGeometry().GetSize();
  const wxSize outer = GetSize();
  top_ = screen.GetHeight();
  left_ = screen.GetWidth() - 2 - outer.GetWidth();
  targetTop_ = screen.GetHeight() - 30 - outer.GetHeight();
  Move(left_, top_);

  时钟1.SetOwner(this);
  Bind(
      wxEVT_TIMER, [this](wxTimerEvent&) { Tick(); }, 时钟1.GetId());
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { CloseNotice(); });
  // Where the focus lands when the user switches to the window; told to
  // GTK alone, as wx would take it for the focus of the whole program now.
  if (GTK_IS_WINDOW(GetHandle()) && 标签1->GetHandle()) {
    gtk_window_set_focus(GTK_WINDOW(GetHandle()), 标签1->GetHandle());
  }
  ShowWithoutActivating();
  时钟1.Start(options_.slideMs);
}

void NoticeWindow::Tick() {
  if (closing_) return;
  if (top_ > targetTop_) {
    --top_;
    Move(left_, top_);
  } else {
    if (时钟1.GetInterval() != options_.settledMs) 时钟1.Start(options_.settledMs);
    if (!IsActive()) ++settledTicks_;  // not while the user reads it
  }
  if (settledTicks_ >= kSettledTicksToClose) CloseNotice();
}

void NoticeWindow::CloseNotice() {
  if (closing_) return;
  closing_ = true;
  时钟1.Stop();
  Destroy();
}

}  // namespace xl
