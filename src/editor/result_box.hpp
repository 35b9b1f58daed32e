// The box that shows what a tool of the editor found: the head of the value
// in a scrollable, read-only text box (its text can be selected and copied)
// of one normal size whatever the value's length, with the total length
// above it. A value of megabytes laid out whole in a message box would keep
// the toolkit busy for minutes; the head is shown at once.
#pragma once

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <functional>
#include <string_view>

#include "text/text.hpp"

namespace xl {

// At most this many bytes of a value are shown.
inline constexpr std::size_t kShownResultBytes = 64 * 1024;

// The first bytes of value, at most kShownResultBytes, never ending inside a
// two-byte character.
Text ResultHead(std::string_view value);
// The line above the box: the total length, and how much of it is shown when
// that is not all of it.
Text ResultNote(std::size_t total, std::size_t shown);

class ResultBox final : public wxDialog {
 public:
  ResultBox(wxWindow* parent, const wxString& title, std::string_view value);

  wxStaticText* 标签长度 = nullptr;
  wxTextCtrl* 结果框 = nullptr;
  wxButton* 确定按钮 = nullptr;
};

// How the editor shows a result: parent, the value (GBK), title.
using ResultSeam =
    std::function<void(wxWindow* parent, std::string_view value, const wxString& title)>;
// The program's own: a ResultBox, modal.
ResultSeam DefaultResultSeam();

}  // namespace xl
