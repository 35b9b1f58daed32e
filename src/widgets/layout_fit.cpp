/*
 * Grows the text controls of fixed-pixel forms to their best size and keeps the layout free of the
 * collisions this causes, then checks the result. Fitter works on the children of one window. It
 * grows each shown label or button, then Grew recurses over the siblings it now meets: a group box
 * that held the control is enlarged, and other siblings are pushed right or down, each push
 * handled as a growth of its own. FitLayout runs Fitter on a window before descending into its
 * children. Problems walks the same tree, visiting only shown children and a book's current page,
 * and reports text that does not fit, children outside the parent's client area, and overlaps.
 */
#include "widgets/layout_fit.hpp"

#include <wx/anybutton.h>
#include <wx/bookctrl.h>
#include <wx/checkbox.h>
#include <wx/radiobut.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/window.h>

#include <algorithm>

namespace xl {
namespace {

// A moved control keeps its old distance to the one that pushed it, but
// never more than this: "just enough" with a little air.
constexpr int kMaxGap = 4;
// Pushes never cascade further than this (a guard against cycles).
constexpr int kMaxDepth = 32;

// Group boxes are never grown for their own label; they grow only in Grew, to hold a control.
bool HasText(const wxWindow* w) {
  if (dynamic_cast<const wxStaticBox*>(w)) return false;
  return dynamic_cast<const wxStaticText*>(w) || dynamic_cast<const wxAnyButton*>(w) ||
         dynamic_cast<const wxCheckBox*>(w) || dynamic_cast<const wxRadioButton*>(w);
}

bool IsBook(const wxWindow* w) {
  return dynamic_cast<const wxBookCtrlBase*>(w) != nullptr;
}

// A rectangle counts as held only when both its top-left and bottom-right corners lie inside.
bool Contains(const wxRect& outer, const wxRect& inner) {
  return outer.Contains(inner.GetTopLeft()) && outer.Contains(inner.GetBottomRight());
}

// The first 12 characters of the label are added, so a problem line shows which control is meant.
wxString NameOf(const wxWindow* w) {
  wxString name = w->GetName();
  if (const auto* text = dynamic_cast<const wxStaticText*>(w)) {
    name += " \"" + text->GetLabel().Left(12) + "\"";
  } else if (HasText(w)) {
    name += " \"" + w->GetLabel().Left(12) + "\"";
  }
  return name;
}

class Fitter {
 public:
  // Top-level children such as dialogs are left out: their rectangles are not in this window's
  // coordinates.
  explicit Fitter(wxWindow* parent) {
    for (wxWindow* child : parent->GetChildren()) {
      if (!child->IsTopLevel()) siblings_.push_back(child);
    }
  }

  void Run() {
    for (wxWindow* child : siblings_) {
      if (!HasText(child) || !child->IsShown()) continue;
      const wxRect old = child->GetRect();
      const wxSize best = child->GetBestSize();
      wxRect grown = old;
      // Sizes only grow: a 40x13 label whose best size is 52x17 becomes 52x17 at the same corner,
      // and a 60x20 button whose best size is 50x18 is left alone.
      grown.width = std::max(old.width, best.x);
      grown.height = std::max(old.height, best.y);
      if (grown == old) continue;
      child->SetSize(grown);
      Grew(child, old, 0);
    }
  }

 private:
  // w went from old to its present rectangle: group boxes that held it grow,
  // siblings it now meets move away.
  void Grew(wxWindow* w, const wxRect& old, int depth) {
    // Stops a chain of pushes that could otherwise cycle without end.
    if (depth > kMaxDepth) return;
    const wxRect now = w->GetRect();
    for (wxWindow* other : siblings_) {
      if (other == w || !other->IsShown()) continue;  // hidden layers lie over by design
      const wxRect rect = other->GetRect();
      if (!rect.Intersects(now)) continue;
      // A group box whose bottom is at 98 holding a control whose new bottom is 100 grows to 104.
      // Its growth is then handled like any other, so it can push its own siblings.
      if (dynamic_cast<wxStaticBox*>(other) && Contains(rect, old)) {
        // The group box grows to hold the control again.
        wxRect box = rect;
        box.SetRight(std::max(rect.GetRight(), now.GetRight() + kMaxGap));
        box.SetBottom(std::max(rect.GetBottom(), now.GetBottom() + kMaxGap));
        if (box != rect) {
          other->SetSize(box);
          Grew(other, rect, depth + 1);
        }
        continue;
      }
      if (rect.Intersects(old)) continue;  // overlapping from the start: not ours to judge
      wxRect moved = rect;
      // Tested first, so a sibling that lies both right of and below the old rectangle is moved
      // right.
      if (rect.GetLeft() > old.GetRight()) {
        // Old right edge 60 and sibling left edge 70 give gap min(4, 9) = 4; with a new right edge
        // of 75 the sibling moves to x = 80, keeping its size.
        const int gap = std::min(kMaxGap, rect.GetLeft() - old.GetRight() - 1);
        moved.x = now.GetRight() + 1 + gap;
      } else if (rect.GetTop() > old.GetBottom()) {
        const int gap = std::min(kMaxGap, rect.GetTop() - old.GetBottom() - 1);
        moved.y = now.GetBottom() + 1 + gap;
      } else {
        continue;  // left of or above the control: growing right and down cannot reach it
      }
      other->SetSize(moved);
      // The moved sibling's former rectangle is passed as its old one, so whatever it now meets is
      // pushed in turn.
      Grew(other, rect, depth + 1);
    }
  }

  std::vector<wxWindow*> siblings_;
};

void Problems(wxWindow* parent, std::vector<wxString>& out) {
  std::vector<wxWindow*> shown;
  // A book's pages lie on top of each other by design: only the current page is checked, and the
  // book itself is not.
  if (auto* book = dynamic_cast<wxBookCtrlBase*>(parent)) {
    if (wxWindow* page = book->GetCurrentPage()) Problems(page, out);
    return;
  }
  for (wxWindow* child : parent->GetChildren()) {
    if (!child->IsTopLevel() && child->IsShown()) shown.push_back(child);
  }
  const wxSize client = parent->GetClientSize();
  for (std::size_t i = 0; i < shown.size(); ++i) {
    wxWindow* w = shown[i];
    const wxRect rect = w->GetRect();
    if (HasText(w)) {
      const wxSize best = w->GetBestSize();
      if (best.x > rect.width || best.y > rect.height) {
        out.push_back(wxString::Format("%s: text needs %dx%d, has %dx%d", NameOf(w), best.x, best.y,
                                       rect.width, rect.height));
      }
    }
    // GetRight is x + width - 1, so a child whose right edge is 99 fits a client width of 100 but
    // not one of 99.
    if (rect.x < 0 || rect.y < 0 || rect.GetRight() >= client.x || rect.GetBottom() >= client.y) {
      out.push_back(wxString::Format("%s: (%d,%d %dx%d) outside %s's %dx%d", NameOf(w), rect.x,
                                     rect.y, rect.width, rect.height, parent->GetName(), client.x,
                                     client.y));
    }
    for (std::size_t j = i + 1; j < shown.size(); ++j) {
      wxWindow* v = shown[j];
      const wxRect other = v->GetRect();
      if (!rect.Intersects(other)) continue;
      // A group box that wholly holds the other window is not an overlap, whichever of the two
      // comes first.
      if (dynamic_cast<wxStaticBox*>(w) && Contains(rect, other)) continue;
      if (dynamic_cast<wxStaticBox*>(v) && Contains(other, rect)) continue;
      out.push_back(wxString::Format("%s (%d,%d %dx%d) overlaps %s (%d,%d %dx%d)", NameOf(w),
                                     rect.x, rect.y, rect.width, rect.height, NameOf(v), other.x,
                                     other.y, other.width, other.height));
    }
    // Hidden windows never reach this point, so their contents are skipped too.
    if (!w->GetChildren().empty()) Problems(w, out);
  }
}

}  // namespace

wxSize FitLayout(wxWindow* parent) {
  // Pages of a book are not fitted against one another as siblings, since they overlap by design;
  // each page is still fitted through the loop below.
  if (!IsBook(parent)) Fitter(parent).Run();
  wxSize extent(0, 0);
  for (wxWindow* child : parent->GetChildren()) {
    if (child->IsTopLevel()) continue;
    // The child's own size is not changed by fitting its contents; the extent returned for it is
    // discarded.
    if (!child->GetChildren().empty()) FitLayout(child);
    const wxRect rect = child->GetRect();
    // GetRight() + 1 is the first free column: a child at x = 10 with width 30 needs 40.
    extent.x = std::max(extent.x, rect.GetRight() + 1);
    extent.y = std::max(extent.y, rect.GetBottom() + 1);
  }
  return extent;
}

std::vector<wxString> LayoutProblems(wxWindow* parent) {
  std::vector<wxString> out;
  Problems(parent, out);
  return out;
}

}  // namespace xl
