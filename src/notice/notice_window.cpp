#include "notice/notice_window.hpp"

#include <gtk/gtk.h>
#include <wx/display.h>
#include <wx/filename.h>
#include <wx/webview.h>

namespace xl {

wxString PageAddress(const wxString& address) {
  if (address.empty() || address.Contains("://") || address.StartsWith("about:")) return address;
  wxFileName file(address);
  file.MakeAbsolute();
  return wxFileName::FileNameToURL(file);
}

NoticeWindow::NoticeWindow(wxWindow* parent, const wxString& address, Options options)
    : wxFrame(parent, wxID_ANY, L"最新的通知", wxDefaultPosition, wxSize(kWidth, kHeight),
              wxBORDER_NONE | wxSTAY_ON_TOP | wxFRAME_NO_TASKBAR | wxFRAME_TOOL_WINDOW),
      options_(options),
      address_(PageAddress(address)) {
  SetSize(kWidth, kHeight);
  标签2 = new wxStaticText(this, wxID_ANY, L"最新的通知", wxPoint(5, 2), wxSize(88, 16));
  标签1 = new wxStaticText(this, wxID_ANY, L"点击关闭  ×", wxPoint(246, 1), wxSize(88, 16));
  标签1->SetCursor(wxCursor(wxCURSOR_HAND));
  标签1->Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent&) { CloseNotice(); });
  // A screen reader announces what it does, not the sign drawn.
  if (GtkWidget* widget = 标签1->GetHandle()) {
    atk_object_set_name(gtk_widget_get_accessible(widget), wxString(L"关闭").utf8_str().data());
  }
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
    ++settledTicks_;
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
