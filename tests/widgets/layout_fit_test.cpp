// Layout fitting: a label too small for its text grows, and what it would
// then cover moves out of its way.
#include "widgets/layout_fit.hpp"

#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "widgets_fixture.hpp"

namespace xl::testing {
namespace {

std::string Joined(const std::vector<wxString>& lines) {
  std::string all;
  for (const wxString& line : lines) all += line.utf8_string() + "\n";
  return all;
}

TEST(LayoutFitTest, GrowsATooSmallLabelAndMovesItsNeighbour) {
  auto* frame = new wxFrame(nullptr, wxID_ANY, "fit");
  auto* panel = new wxPanel(frame, wxID_ANY, wxPoint(0, 0), wxSize(400, 200));
  auto* label = new wxStaticText(panel, wxID_ANY, L"一个相当长的标签文字", wxPoint(8, 8),
                                 wxSize(20, 10), wxST_NO_AUTORESIZE, "label");
  auto* right = new wxTextCtrl(panel, wxID_ANY, "", wxPoint(30, 8), wxSize(60, 24));
  auto* below = new wxTextCtrl(panel, wxID_ANY, "", wxPoint(8, 40), wxSize(10, 24));
  EXPECT_FALSE(LayoutProblems(panel).empty());
  FitLayout(panel);
  EXPECT_TRUE(LayoutProblems(panel).empty()) << Joined(LayoutProblems(panel));
  EXPECT_EQ(label->GetPosition(), wxPoint(8, 8));
  EXPECT_EQ(right->GetPosition().y, 8);  // moved right only
  EXPECT_GT(right->GetPosition().x, label->GetRect().GetRight());
  EXPECT_EQ(below->GetPosition(), wxPoint(8, 40));  // nothing collided with it
  frame->Destroy();
}

}  // namespace
}  // namespace xl::testing
