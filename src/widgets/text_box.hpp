// TextBox: the returned-text box of the main window, on a view that lays out
// only the lines on screen, so its text may grow long.
//
// The content is GBK as everywhere in the system; the view holds it as UTF-8
// (bytes that are not GBK shown one by one as Latin-1, as in every widget).
// The view follows new lines while the user looks at the end, and stays put
// while they read further up.
//
// A screen reader reads it through ATK's text interface (text_access.hpp),
// by ranges from the box's own buffer.
//
// Window thread only.
#pragma once

#include <wx/stc/stc.h>

#include <memory>
#include <string_view>

#include "text/text.hpp"

namespace xl {

class TextBoxAccess;

class TextBox : public wxStyledTextCtrl {
 public:
  // wrap: lines wider than the box are wrapped at words; otherwise the box
  // scrolls sideways (wrapping needs every line laid out, which a long
  // history cannot afford).
  TextBox(wxWindow* parent, const wxPoint& pos, const wxSize& size, bool wrap);
  ~TextBox() override;

  // Replaces the whole content and shows its end.
  void SetGbk(std::string_view gbk);
  // Appends at the end; the view follows when it was at the end.
  void AppendGbk(std::string_view gbk);
  // The whole content as GBK; characters without a GBK form as "&#N;".
  Text Gbk();
  // True when the last line is on screen.
  bool ShowsEnd();
  // Shows the last line.
  void ScrollToEnd();

 private:
  std::shared_ptr<TextBoxAccess> access_;
};

}  // namespace xl
