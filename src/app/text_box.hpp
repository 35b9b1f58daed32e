// TextBox: the multi-line text boxes of the main window (the progress box and
// the returned-text box), on a view that lays out only the lines on screen,
// so a history of any length opens, grows and closes at once.
//
// The content is GBK as everywhere in the system; the view holds it as UTF-8
// (bytes that are not GBK shown one by one as Latin-1, as in every widget).
// Appending costs the same whatever the history. The view follows new lines
// while the user looks at the end, and stays put while they read further up.
//
// Window thread only.
#pragma once

#include <wx/stc/stc.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "text/text.hpp"

namespace xl {

class TextBox : public wxStyledTextCtrl {
 public:
  // wrap: lines wider than the box are wrapped at words; otherwise the box
  // scrolls sideways (wrapping needs every line laid out, which a long
  // history cannot afford).
  TextBox(wxWindow* parent, const wxPoint& pos, const wxSize& size, bool wrap);

  // Replaces the whole content (not a user edit) and shows its end.
  void SetGbk(std::string_view gbk);
  // The same in two steps, so the conversion of a long history can run on
  // another thread: Pieces (any thread) cuts and converts, SetPieces shows.
  static std::vector<std::string> Pieces(std::string_view gbk);
  void SetPieces(std::vector<std::string> pieces);
  // Appends at the end (not a user edit); the view follows when it was at the end.
  void AppendGbk(std::string_view gbk);
  // The whole content as GBK; characters without a GBK form as "&#N;".
  Text Gbk();
  // True when the last line is on screen.
  bool ShowsEnd();
  // Shows the last line.
  void ScrollToEnd();

  // Called after each change the user makes (typing, cutting, pasting).
  std::function<void()> onUserEdit;

 private:
  bool programEdit_ = false;
};

}  // namespace xl
