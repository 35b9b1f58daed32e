// A report-mode wxListCtrl as a screen reader reads it. On GTK the list is
// wx's own, drawn by hand, and reaches the accessibility bus as an empty
// panel; this gives its row area an accessible list with one item per row,
// named by the row's column texts ("1  第一个任务"), with the selected state
// and the selection interface, and tells a reader when rows come and go or
// the selection moves. The list is also a table (ATK's table interface, a
// header named by each column's title): each row holds one cell per column,
// named by its text, that knows its place and its column's header. A row's
// action "click" (and a reader's grab_focus) chooses it as a click does:
// selected, focused and the list focused; rows and cells say where they are
// on screen. Rows are read from the list when asked, never copied. Window
// thread only.
#pragma once

#include <wx/gdicmn.h>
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
  // As a click on the row: selected and focused, with the list focused.
  void Choose(std::size_t row);
  long Selected() const;  // -1: none
  int ColumnCount() const;
  AtkObject* Cell(std::size_t row, int column);  // borrowed; null outside the list
  wxString CellText(std::size_t row, int column) const;
  AtkObject* Header(int column);  // borrowed; null past the last column
  AtkObject* Table() const { return Made(); }
  // On screen (empty once the list is gone).
  wxRect RowRect(std::size_t row) const;
  wxRect CellRect(std::size_t row, int column) const;

 private:
  wxWindow* RowArea() const;
  AtkObject* Made() const;
  // The list has (or is about to have) count rows.
  void RowsChanged(std::size_t count);
  void SelectionChanged(long row);

  wxListCtrl* list_;
  std::vector<AtkObject*> rows_;                // owned references, made as asked for
  std::vector<std::vector<AtkObject*>> cells_;  // by row, owned, made with their rows
  std::vector<AtkObject*> headers_;             // owned, made as asked for
};

}  // namespace xl
