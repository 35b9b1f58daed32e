// The browser box for the keyboard: one stop in the tab order whose document
// takes the focus, its links in between, the controls before and after it
// reached by Tab and Shift+Tab; and its name for a screen reader.
#include "widgets/browser_box.hpp"

#include <gtk/gtk.h>
#include <wx/button.h>
#include <wx/panel.h>
#include <wx/uiaction.h>
#include <wx/webview.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "widgets_fixture.hpp"

namespace xl::testing {
namespace {

// A page between two buttons, with two links (or none).
class BrowserBoxKeysTest : public ::testing::Test {
 protected:
  void Open(const std::string& body) {
    page_ = std::filesystem::temp_directory_path() /
            ("xl_browser_keys_" + std::to_string(::getpid()) + ".html");
    std::ofstream(page_) << "<html><head><meta charset='utf-8'><title>T</title></head><body>"
                         << body << "</body></html>";
    frame_->SetSize(600, 500);
    auto* panel = new wxPanel(frame_.get());
    before_ = new wxButton(panel, wxID_ANY, L"前", wxPoint(5, 5));
    box_ =
        std::make_unique<BrowserBox>(panel, wxPoint(5, 40), wxSize(400, 300), true, false, L"帮助");
    after_ = new wxButton(panel, wxID_ANY, L"后", wxPoint(5, 360));
    box_->Navigate(page_.string());
  }
  void TearDown() override { std::filesystem::remove(page_); }

  // What the document says has its focus: "" when the document has none,
  // else the focused element's tag and text ("BODY", "Aone").
  std::string DocumentFocus() {
    wxString out;
    box_->Browser()->RunScript(
        "document.hasFocus() ? (document.activeElement === document.body ? 'BODY' : "
        "document.activeElement.tagName + document.activeElement.textContent) : ''",
        &out);
    return out.utf8_string();
  }
  bool Key(int modifiers = wxMOD_NONE) {
    const bool sent = keys_.Char(WXK_TAB, modifiers);
    Pump(400);
    return sent;
  }

  ShownFrame frame_{L"主窗口"};
  std::filesystem::path page_;
  wxButton* before_ = nullptr;
  std::unique_ptr<BrowserBox> box_;
  wxButton* after_ = nullptr;
  wxUIActionSimulator keys_;
};

TEST_F(BrowserBoxKeysTest, TabGoesIntoTheDocumentThroughItsLinksAndOut) {
  Open("<p>text</p><a href='#a'>one</a> <a href='#b'>two</a>");
  if (!box_->Browser()) GTEST_SKIP() << "no web engine";
  Pump(2000);
  EXPECT_EQ(wxString::FromUTF8(atk_object_get_name(gtk_widget_get_accessible(
                static_cast<GtkWidget*>(box_->Browser()->GetNativeBackend())))),
            L"帮助");
  frame_->Raise();
  before_->SetFocus();
  Pump(200);
  if (!Key()) GTEST_SKIP() << "no input simulation on this display";
  EXPECT_EQ(DocumentFocus(), "BODY");
  Key();
  EXPECT_EQ(DocumentFocus(), "Aone");
  Key();
  EXPECT_EQ(DocumentFocus(), "Atwo");
  Key();
  EXPECT_EQ(wxWindow::FindFocus(), after_);
  EXPECT_EQ(DocumentFocus(), "");

  Key(wxMOD_SHIFT);  // back into the document
  EXPECT_NE(DocumentFocus(), "");
  EXPECT_NE(wxWindow::FindFocus(), after_);
  Key(wxMOD_SHIFT);
  EXPECT_EQ(wxWindow::FindFocus(), before_);
}

// A page without links (the help page): one Tab in, the next one out to
// the control after it.
TEST_F(BrowserBoxKeysTest, PageWithoutLinksIsOneStop) {
  Open("<p>help text</p>");
  if (!box_->Browser()) GTEST_SKIP() << "no web engine";
  Pump(2000);
  frame_->Raise();
  before_->SetFocus();
  Pump(200);
  if (!Key()) GTEST_SKIP() << "no input simulation on this display";
  EXPECT_EQ(DocumentFocus(), "BODY");
  Key();
  EXPECT_EQ(wxWindow::FindFocus(), after_);
  Key(wxMOD_SHIFT);
  EXPECT_EQ(DocumentFocus(), "BODY");
  Key(wxMOD_SHIFT);
  EXPECT_EQ(wxWindow::FindFocus(), before_)
      << wxWindow::FindFocus()->GetClassInfo()->GetClassName() << wxWindow::FindFocus()->GetLabel();
}

}  // namespace
}  // namespace xl::testing
