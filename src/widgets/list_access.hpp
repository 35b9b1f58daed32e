// A report-mode wxListCtrl as a screen reader reads it. On GTK the list is
// wx's own, drawn by hand, and reaches the accessibility bus as an empty
// panel; this gives its row area an accessible list with one item per row,
// named by the row's column texts ("1  第一个任务"), with the selected state
// and the selection interface, and tells a reader when rows come and go or
// the selection moves. Rows are read from the list when asked, never
// copied. Window thread only.
#pragma once

#include <wx/listctrl.h>

#include <cstddef>
#include <vector>

#include "widgets/own_accessible.hpp"

namespace xl {

class ListAccess : public AccessibleMaker {
 public:
  // For a list in report mode; lives as long as list (a child of it).
  static void Give(wxListCtrl* list);

  explicit ListAccess(wxListCtrl* list);
  ~ListAccess() override;
  ListAccess(const ListAccess&) = delete;
  ListAccess& operator=(const ListAccess&) = delete;

  AtkObject* MakeAccessible(GtkWidget* widget) override;

  // For the accessibles.
  std::size_t RowCount() const;
  AtkObject* Row(std::size_t row);  // borrowed; null past the last row
  wxString RowName(std::size_t row) const;
  bool IsSelected(std::size_t row) const;
  void Select(std::size_t row);
  long Selected() const;  // -1: none

 private:
  wxWindow* RowArea() const;
  AtkObject* Made() const;
  // The list has (or is about to have) count rows.
  void RowsChanged(std::size_t count);
  void SelectionChanged(long row);

  wxListCtrl* list_;
  std::vector<AtkObject*> rows_;  // owned references, made as asked for
};

}  // namespace xl
