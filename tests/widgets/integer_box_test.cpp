// Real keystrokes through the X server: the whole-number box refuses what it
// cannot hold, out loud.
#include "widgets/integer_box.hpp"

#include <wx/frame.h>
#include <wx/uiaction.h>

#include "widgets/accessible_name.hpp"
#include "widgets_fixture.hpp"

namespace xl::testing {
namespace {

// Gives window the keyboard focus.
void Typing(wxWindow* window) {
  wxGetTopLevelParent(window)->Raise();
  window->SetFocus();
  Pump(100);
}

struct TypingCase {
  const char* name;
  int min, max;
  // Gives each case its name in gtest output, in place of the raw bytes of the struct.
  const char* keys;
  const wchar_t* shown;
  bool refused;  // a keystroke was refused: the range is shown
};

void PrintTo(const TypingCase& c, std::ostream* os) {
  *os << c.name;
}

class IntegerTypingTest : public ::testing::TestWithParam<TypingCase> {};

TEST_P(IntegerTypingTest, RefusedKeystrokesShowTheRange) {
  const TypingCase& c = GetParam();
  // The frame is created with a plain new, so every path out of the test, the skip included, has
  // to Destroy it.
  auto* frame = new wxFrame(nullptr, wxID_ANY, "typing");
  auto* box = new IntegerBox(frame, c.min, c.min, c.max, wxPoint(10, 10), wxSize(80, 24));
  frame->Show();
  // The box is built holding c.min, so it is cleared here to make the typed keys the whole text.
  box->ChangeValue("");
  Typing(box);
  wxUIActionSimulator keys;
  if (!keys.Text(c.keys)) {
    frame->Destroy();
    GTEST_SKIP() << "no input simulation on this display";
  }
  // The simulated keys arrive through the X server, so events are pumped before the box is read.
  Pump(200);
  EXPECT_EQ(box->GetValue(), c.shown);
  EXPECT_EQ(box->RangeNoteShown(), c.refused);
  if (c.refused) {
    const wxString range = wxString::Format(L"请输入 %d 到 %d 之间的整数", c.min, c.max);
    EXPECT_EQ(AccessibleName(box->RangeNote()), range);
  }
  frame->Destroy();
  Pump(20);
}

// Each case gives the range, the keys typed and what should be left. "hourRefusesNinetyNine"
// (0–23, "99") keeps "9" and refuses the second 9. "digitThatCannotGrowIntoTheRange" (10–15, "2")
// leaves the box empty.
INSTANTIATE_TEST_SUITE_P(
    Keys, IntegerTypingTest,
    ::testing::Values(TypingCase{"hourTakesTwentyThree", 0, 23, "23", L"23", false},
                      TypingCase{"hourRefusesNinetyNine", 0, 23, "99", L"9", true},
                      TypingCase{"letterRefused", 0, 59, "5x", L"5", true},
                      TypingCase{"noMinusWithoutNegatives", 0, 23, "1-", L"1", true},
                      TypingCase{"negativeNumber", -50, 50, "-49", L"-49", false},
                      TypingCase{"digitsThatGrowIntoTheRange", 10, 99, "15", L"15", false},
                      TypingCase{"digitThatCannotGrowIntoTheRange", 10, 15, "2", L"", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace xl::testing
