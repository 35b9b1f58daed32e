/*
 * Makes a report-mode wx list readable as an ATK list and table. A ListAccess registers as the row
 * area widget's accessible maker, and when a reader first asks, MakeAccessible builds the list
 * accessible. Row, cell and header objects are then made as they are asked for, by index, and kept
 * in rows_, cells_ and headers_. Rows and cells keep a back pointer to the ListAccess and read the
 * wx list on every query. The list's insert, delete and selection events drive RowsChanged and
 * SelectionChanged, which trim or extend the row objects and emit ATK signals once the list
 * accessible exists. When the wx list is destroyed every back pointer is cleared.
 */
#include "widgets/list_access.hpp"

#include <climits>
#include <cstring>
#include <memory>

// A row: a plain ATK object whose name and states are read from the list
// when asked. The list: GTK's widget accessible (focus, size, states) with
// the rows as its children and the selection interface. GObject's type
// macros keep each type and its parent class in statics.
extern "C" {
// A row object stands for an index, not an item: its name, states and cells are looked up by row
// in the list on each query, so after rows shift it reports whatever now sits at that index.
struct XlListRow {
  AtkObject parent;
  xl::ListAccess* access;  // null once the list is gone
  // The row's index in the list, set when ListAccess::Row makes it and never changed; it is also
  // its index in its parent.
  std::size_t row;
  gchar* name;  // the last name handed out (ATK returns it unowned)
};
struct XlListRowClass {
  AtkObjectClass parent;
};
// A cell: a row's child, one per column, named by its text.
struct XlListCell {
  AtkObject parent;
  xl::ListAccess* access;  // null once the list is gone
  std::size_t row;
  // The cell's column, equal to its position in its row's vector in cells_.
  int column;
  gchar* name;
};
struct XlListCellClass {
  AtkObjectClass parent;
};
// The list accessible. MakeAccessible sets access, and it is cleared when the wx list is
// destroyed.
struct XlListAccessible {
  GtkWidgetAccessible parent;
  xl::ListAccess* access;
};
struct XlListAccessibleClass {
  GtkWidgetAccessibleClass parent;
};
}

namespace {

void xl_list_accessible_selection_init(AtkSelectionIface* iface);
void xl_list_accessible_table_init(AtkTableIface* iface);
void xl_list_row_action_init(AtkActionIface* iface);
void xl_list_row_component_init(AtkComponentIface* iface);
void xl_list_cell_component_init(AtkComponentIface* iface);
void xl_list_cell_table_cell_init(AtkTableCellIface* iface);

}  // namespace

G_DEFINE_TYPE_WITH_CODE(XlListRow, xl_list_row, ATK_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_ACTION, xl_list_row_action_init)
                            G_IMPLEMENT_INTERFACE(ATK_TYPE_COMPONENT, xl_list_row_component_init))
G_DEFINE_TYPE_WITH_CODE(XlListCell, xl_list_cell, ATK_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_COMPONENT, xl_list_cell_component_init)
                            G_IMPLEMENT_INTERFACE(ATK_TYPE_TABLE_CELL,
                                                  xl_list_cell_table_cell_init))
G_DEFINE_TYPE_WITH_CODE(XlListAccessible, xl_list_accessible, GTK_TYPE_WIDGET_ACCESSIBLE,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_SELECTION, xl_list_accessible_selection_init)
                            G_IMPLEMENT_INTERFACE(ATK_TYPE_TABLE, xl_list_accessible_table_init))

namespace {

XlListRow* RowOf(AtkObject* object) {
  return reinterpret_cast<XlListRow*>(object);
}

xl::ListAccess* ListOf(gpointer object) {
  return reinterpret_cast<XlListAccessible*>(object)->access;
}

// ATK's get_name hands out a string it does not own, so the fresh name is kept in the row and the
// previous one freed; the pointer stays valid until the next call or finalize. Once the list is
// gone the name is an empty static string.
const gchar* RowName(AtkObject* object) {
  XlListRow* row = RowOf(object);
  if (!row->access) return "";
  g_free(row->name);
  row->name = g_strdup(row->access->RowName(row->row).utf8_str().data());
  return row->name;
}

gint RowIndex(AtkObject* object) {
  return static_cast<gint>(RowOf(object)->row);
}

// Starts from the parent class's states. A row whose list is gone, or whose index lies past the
// last row, only gains DEFUNCT.
AtkStateSet* RowStates(AtkObject* object) {
  AtkStateSet* states = ATK_OBJECT_CLASS(xl_list_row_parent_class)->ref_state_set(object);
  XlListRow* row = RowOf(object);
  if (!row->access || row->row >= row->access->RowCount()) {
    atk_state_set_add_state(states, ATK_STATE_DEFUNCT);
    return states;
  }
  for (AtkStateType state : {ATK_STATE_ENABLED, ATK_STATE_SENSITIVE, ATK_STATE_VISIBLE,
                             ATK_STATE_SHOWING, ATK_STATE_SELECTABLE, ATK_STATE_FOCUSABLE}) {
    atk_state_set_add_state(states, state);
  }
  if (row->access->IsSelected(row->row)) atk_state_set_add_state(states, ATK_STATE_SELECTED);
  return states;
}

// Frees the last cached name before chaining to the parent's finalize.
void RowFinalize(GObject* object) {
  g_free(reinterpret_cast<XlListRow*>(object)->name);
  G_OBJECT_CLASS(xl_list_row_parent_class)->finalize(object);
}

// RowCount is a size_t, and clamping keeps the gint from wrapping: a count above INT_MAX reports
// INT_MAX.
gint ChildCount(AtkObject* object) {
  xl::ListAccess* access = ListOf(object);
  return access ? static_cast<gint>(std::min<std::size_t>(access->RowCount(), INT_MAX)) : 0;
}

// Row makes any missing row objects up to index and keeps owning them; ref_child hands out a new
// reference, hence the g_object_ref. A negative index or a gone list gives null.
AtkObject* RefChild(AtkObject* object, gint index) {
  xl::ListAccess* access = ListOf(object);
  AtkObject* row = access && index >= 0 ? access->Row(static_cast<std::size_t>(index)) : nullptr;
  return row ? static_cast<AtkObject*>(g_object_ref(row)) : nullptr;
}

// Only in-range rows are selected, and Select also focuses the row and scrolls it into view.
gboolean AddSelection(AtkSelection* selection, gint index) {
  xl::ListAccess* access = ListOf(selection);
  if (!access || index < 0 || static_cast<std::size_t>(index) >= access->RowCount()) return FALSE;
  access->Select(static_cast<std::size_t>(index));
  return TRUE;
}

// At most one selected child is reported: number 0 gives the first selected row counted from the
// top, and any other number gives null.
AtkObject* RefSelection(AtkSelection* selection, gint number) {
  xl::ListAccess* access = ListOf(selection);
  if (!access || number != 0 || access->Selected() < 0) return nullptr;
  return RefChild(ATK_OBJECT(selection), static_cast<gint>(access->Selected()));
}

// 1 whenever at least one row is selected, else 0, matching RefSelection, which serves only number
// 0.
gint SelectionCount(AtkSelection* selection) {
  xl::ListAccess* access = ListOf(selection);
  return access && access->Selected() >= 0 ? 1 : 0;
}

gboolean IsChildSelected(AtkSelection* selection, gint index) {
  xl::ListAccess* access = ListOf(selection);
  return access && index >= 0 && access->IsSelected(static_cast<std::size_t>(index));
}

// Rows and cells: where the list shows them, a click's action and the
// cells' places in the table.
XlListCell* CellOf(gpointer object) {
  return reinterpret_cast<XlListCell*>(object);
}

// screen is in screen coordinates. The outputs start as that rect, and for window or parent
// coordinates the origin that is found is subtracted. Example: a row at screen (500, 300) whose
// parent reports screen extents at (400, 200) gives (100, 100) in parent coordinates.
void Extents(const wxRect& screen, AtkObject* parent, gint* x, gint* y, gint* width, gint* height,
             AtkCoordType coords) {
  *x = screen.x;
  *y = screen.y;
  *width = screen.width;
  *height = screen.height;
  // An empty rect is passed out unchanged. This happens when the list is gone, the index is out of
  // range or the list cannot give the rect.
  if (screen.IsEmpty()) return;
  if (coords == ATK_XY_WINDOW || coords == ATK_XY_PARENT) {
    gint originX = 0;
    gint originY = 0;
    // Parent coordinates use the parent's own screen position when the parent is a component.
    // Otherwise, and for window coordinates, the top-level window's origin is taken from the
    // parent's widget, and the origin stays at 0, 0 when no widget is found.
    if (coords == ATK_XY_PARENT && parent && ATK_IS_COMPONENT(parent)) {
      gint w = 0;
      gint h = 0;
      atk_component_get_extents(ATK_COMPONENT(parent), &originX, &originY, &w, &h, ATK_XY_SCREEN);
    } else if (GtkWidget* widget = parent && GTK_IS_ACCESSIBLE(parent)
                                       ? gtk_accessible_get_widget(GTK_ACCESSIBLE(parent))
                                       : nullptr) {
      if (GdkWindow* top = gtk_widget_get_window(gtk_widget_get_toplevel(widget))) {
        gdk_window_get_origin(top, &originX, &originY);
      }
    }
    *x -= originX;
    *y -= originY;
  }
}

// A row has one child per column while it still exists in the list, and none after.
gint RowChildCount(AtkObject* object) {
  XlListRow* row = RowOf(object);
  return row->access && row->row < row->access->RowCount() ? row->access->ColumnCount() : 0;
}

// Cell makes this row's missing cells up to index, and the extra reference is the caller's.
AtkObject* RowRefChild(AtkObject* object, gint index) {
  XlListRow* row = RowOf(object);
  AtkObject* cell = row->access ? row->access->Cell(row->row, index) : nullptr;
  return cell ? static_cast<AtkObject*>(g_object_ref(cell)) : nullptr;
}

// Only action 0 exists. It fails once the list is gone or the row is past the end, and otherwise
// acts as a click through Choose.
gboolean RowClick(AtkAction* action, gint index) {
  XlListRow* row = RowOf(ATK_OBJECT(action));
  if (index != 0 || !row->access || row->row >= row->access->RowCount()) return FALSE;
  row->access->Choose(row->row);
  return TRUE;
}

gint RowActionCount(AtkAction*) {
  return 1;
}

const gchar* RowActionName(AtkAction*, gint index) {
  return index == 0 ? "click" : nullptr;
}

void xl_list_row_action_init(AtkActionIface* iface) {
  iface->do_action = RowClick;
  iface->get_n_actions = RowActionCount;
  iface->get_name = RowActionName;
}

void RowExtents(AtkComponent* component, gint* x, gint* y, gint* width, gint* height,
                AtkCoordType coords) {
  XlListRow* row = RowOf(ATK_OBJECT(component));
  const wxRect rect = row->access ? row->access->RowRect(row->row) : wxRect();
  Extents(rect, atk_object_get_parent(ATK_OBJECT(component)), x, y, width, height, coords);
}

// Grabbing focus is the same as clicking, since focusing a row here means choosing it.
gboolean RowGrabFocus(AtkComponent* component) {
  return RowClick(ATK_ACTION(component), 0);
}

void xl_list_row_component_init(AtkComponentIface* iface) {
  iface->get_extents = RowExtents;
  iface->grab_focus = RowGrabFocus;
}

// Caches the name as RowName does: the returned string belongs to the cell until the next call or
// finalize.
const gchar* CellName(AtkObject* object) {
  XlListCell* cell = CellOf(object);
  if (!cell->access) return "";
  g_free(cell->name);
  cell->name = g_strdup(cell->access->CellText(cell->row, cell->column).utf8_str().data());
  return cell->name;
}

// A cell's index in its row is its column.
gint CellIndex(AtkObject* object) {
  return CellOf(object)->column;
}

// Works like RowStates, but cells are neither selectable nor focusable; selection is carried by
// the row.
AtkStateSet* CellStates(AtkObject* object) {
  AtkStateSet* states = ATK_OBJECT_CLASS(xl_list_cell_parent_class)->ref_state_set(object);
  XlListCell* cell = CellOf(object);
  if (!cell->access || cell->row >= cell->access->RowCount()) {
    atk_state_set_add_state(states, ATK_STATE_DEFUNCT);
    return states;
  }
  for (AtkStateType state :
       {ATK_STATE_ENABLED, ATK_STATE_SENSITIVE, ATK_STATE_VISIBLE, ATK_STATE_SHOWING}) {
    atk_state_set_add_state(states, state);
  }
  return states;
}

void CellFinalize(GObject* object) {
  g_free(CellOf(object)->name);
  G_OBJECT_CLASS(xl_list_cell_parent_class)->finalize(object);
}

void CellExtents(AtkComponent* component, gint* x, gint* y, gint* width, gint* height,
                 AtkCoordType coords) {
  XlListCell* cell = CellOf(component);
  const wxRect rect = cell->access ? cell->access->CellRect(cell->row, cell->column) : wxRect();
  Extents(rect, atk_object_get_parent(ATK_OBJECT(component)), x, y, width, height, coords);
}

void xl_list_cell_component_init(AtkComponentIface* iface) {
  iface->get_extents = CellExtents;
}

// The position is filled in even after the list is gone; only the return value turns FALSE then.
gboolean CellPosition(AtkTableCell* object, gint* row, gint* column) {
  XlListCell* cell = CellOf(object);
  *row = static_cast<gint>(cell->row);
  *column = cell->column;
  return cell->access != nullptr;
}

// Every cell spans one row and one column.
gint One(AtkTableCell*) {
  return 1;
}

// The array frees its entries with g_object_unref, so the header is referenced before it is added;
// the caller owns the array and the references. With no header (list gone, or column out of range)
// the array is empty.
GPtrArray* ColumnHeaderCells(AtkTableCell* object) {
  XlListCell* cell = CellOf(object);
  GPtrArray* headers = g_ptr_array_new_with_free_func(g_object_unref);
  if (AtkObject* header = cell->access ? cell->access->Header(cell->column) : nullptr) {
    g_ptr_array_add(headers, g_object_ref(header));
  }
  return headers;
}

// There are no row headers: this returns an empty array that the caller frees.
GPtrArray* NoCells(AtkTableCell*) {
  return g_ptr_array_new_with_free_func(g_object_unref);
}

// The table is the list accessible itself, referenced for the caller. It is null until the list
// accessible has been made, and again once the list is gone.
AtkObject* CellTable(AtkTableCell* object) {
  XlListCell* cell = CellOf(object);
  AtkObject* table = cell->access ? cell->access->Table() : nullptr;
  return table ? static_cast<AtkObject*>(g_object_ref(table)) : nullptr;
}

void xl_list_cell_table_cell_init(AtkTableCellIface* iface) {
  iface->get_position = CellPosition;
  iface->get_column_span = One;
  iface->get_row_span = One;
  iface->get_column_header_cells = ColumnHeaderCells;
  iface->get_row_header_cells = NoCells;
  iface->get_table = CellTable;
}

// The list as a table: a row of cells for each row, a header for each column.
gint TableRows(AtkTable* table) {
  // The list's children are its rows, so the row count is the child count.
  return ChildCount(ATK_OBJECT(table));
}

gint TableColumns(AtkTable* table) {
  xl::ListAccess* access = ListOf(table);
  return access ? access->ColumnCount() : 0;
}

// A negative row, or a column outside 0 to ColumnCount-1, gives null. Otherwise any missing rows
// and cells are made on the way.
AtkObject* TableRefAt(AtkTable* table, gint row, gint column) {
  xl::ListAccess* access = ListOf(table);
  AtkObject* cell =
      access && row >= 0 ? access->Cell(static_cast<std::size_t>(row), column) : nullptr;
  return cell ? static_cast<AtkObject*>(g_object_ref(cell)) : nullptr;
}

// Indexes count the cells row by row.
gint TableIndexAt(AtkTable* table, gint row, gint column) {
  // Example: with 3 columns, row 2, column 1 gives index 7; TableRowAt(7) gives 2 and
  // TableColumnAt(7) gives 1.
  return row * TableColumns(table) + column;
}

gint TableRowAt(AtkTable* table, gint index) {
  const gint columns = TableColumns(table);
  // With no columns, or with the list gone, no index maps to a cell, so the result is -1.
  return columns > 0 ? index / columns : -1;
}

gint TableColumnAt(AtkTable* table, gint index) {
  const gint columns = TableColumns(table);
  return columns > 0 ? index % columns : -1;
}

// Header refreshes the header's name from the list's current title, so the description follows
// renamed columns.
const gchar* TableColumnDescription(AtkTable* table, gint column) {
  xl::ListAccess* access = ListOf(table);
  AtkObject* header = access ? access->Header(column) : nullptr;
  return header ? atk_object_get_name(header) : nullptr;
}

AtkObject* TableColumnHeader(AtkTable* table, gint column) {
  xl::ListAccess* access = ListOf(table);
  return access ? access->Header(column) : nullptr;  // not a new reference, as ATK wants
}

gboolean TableIsRowSelected(AtkTable* table, gint row) {
  xl::ListAccess* access = ListOf(table);
  return access && row >= 0 && access->IsSelected(static_cast<std::size_t>(row));
}

// Selection works by row, so the column is ignored.
gboolean TableIsSelected(AtkTable* table, gint row, gint) {
  return TableIsRowSelected(table, row);
}

// *selected is nulled first so a caller sees null when 0 is returned. With a selection it receives
// a one-element array from g_new, holding the first selected row, and the caller frees it.
gint TableSelectedRows(AtkTable* table, gint** selected) {
  xl::ListAccess* access = ListOf(table);
  if (selected) *selected = nullptr;
  if (!access || access->Selected() < 0) return 0;
  if (selected) {
    *selected = g_new(gint, 1);
    **selected = static_cast<gint>(access->Selected());
  }
  return 1;
}

// Adding a row selection is the same as selecting that child through the selection interface.
gboolean TableAddRowSelection(AtkTable* table, gint row) {
  return AddSelection(ATK_SELECTION(table), row);
}

void xl_list_accessible_table_init(AtkTableIface* iface) {
  iface->ref_at = TableRefAt;
  iface->get_index_at = TableIndexAt;
  iface->get_row_at_index = TableRowAt;
  iface->get_column_at_index = TableColumnAt;
  iface->get_n_rows = TableRows;
  iface->get_n_columns = TableColumns;
  iface->get_column_description = TableColumnDescription;
  iface->get_column_header = TableColumnHeader;
  iface->is_row_selected = TableIsRowSelected;
  iface->is_selected = TableIsSelected;
  iface->get_selected_rows = TableSelectedRows;
  iface->add_row_selection = TableAddRowSelection;
}

void xl_list_accessible_selection_init(AtkSelectionIface* iface) {
  iface->add_selection = AddSelection;
  iface->ref_selection = RefSelection;
  iface->get_selection_count = SelectionCount;
  iface->is_child_selected = IsChildSelected;
}

}  // namespace

// Rows override name, index, states and children on top of a plain AtkObject, and finalize frees
// the cached name.
static void xl_list_row_class_init(XlListRowClass* klass) {
  AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
  atk->get_name = RowName;
  atk->get_index_in_parent = RowIndex;
  atk->ref_state_set = RowStates;
  atk->get_n_children = RowChildCount;
  atk->ref_child = RowRefChild;
  G_OBJECT_CLASS(klass)->finalize = RowFinalize;
}

// Cells keep AtkObject's default of no children.
static void xl_list_cell_class_init(XlListCellClass* klass) {
  AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
  atk->get_name = CellName;
  atk->get_index_in_parent = CellIndex;
  atk->ref_state_set = CellStates;
  G_OBJECT_CLASS(klass)->finalize = CellFinalize;
}

static void xl_list_cell_init(XlListCell* self) {
  self->access = nullptr;
  self->row = 0;
  self->column = 0;
  self->name = nullptr;
}

static void xl_list_row_init(XlListRow* self) {
  self->access = nullptr;
  self->row = 0;
  self->name = nullptr;
}

// Only the children come from here; states, focus and size stay with GTK's widget accessible.
static void xl_list_accessible_class_init(XlListAccessibleClass* klass) {
  AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
  atk->get_n_children = ChildCount;
  atk->ref_child = RefChild;
}

static void xl_list_accessible_init(XlListAccessible* self) {
  self->access = nullptr;
}

namespace xl {
namespace {

// The maker lives as long as the row area's widget, which outlives the wx
// list: it is deleted with the widget, and reads nothing once the list is gone.
GQuark OwnerKey() {
  // The quark under which Give stores the ListAccess on the row area's widget.
  return g_quark_from_static_string("xl-list-access");
}

}  // namespace

void ListAccess::Give(wxListCtrl* list) {
  if (!list) return;
  // The ListAccess is built first, because its constructor registers it as the row area's maker
  // and binds the list's events. With no row area widget, the unique_ptr deletes it again on
  // return.
  auto access = std::make_unique<ListAccess>(list);
  GtkWidget* widget = access->RowArea() ? access->RowArea()->GetConnectWidget() : nullptr;
  if (!widget) return;
  // The widget's qdata takes ownership: destroying the widget or replacing the key deletes the
  // ListAccess.
  g_object_set_qdata_full(G_OBJECT(widget), OwnerKey(), access.release(),
                          [](gpointer data) { delete static_cast<ListAccess*>(data); });
}

ListAccess::ListAccess(wxListCtrl* list) : list_(list) {
  // Registers this object for the row area's widget before any reader asks, so the first request
  // for that widget's accessible reaches MakeAccessible.
  if (wxWindow* area = RowArea()) UseAccessibleMaker(area->GetConnectWidget(), this);
  // Each sent while the list changes: an insertion after it, a deletion
  // before it (and also while the list is taken apart).
  list_->Bind(wxEVT_LIST_INSERT_ITEM, [this](wxListEvent& e) {
    // After an insertion the new row is already counted, so RowCount() is the new size.
    if (list_) RowsChanged(RowCount());
    e.Skip();
  });
  list_->Bind(wxEVT_LIST_DELETE_ITEM, [this](wxListEvent& e) {
    // The row is still counted during the deletion event, so the new size is one less. Row objects
    // are dropped from the end, and the ones left read the shifted rows by index. Example: with
    // five rows and row 1 deleted, RowsChanged(4) drops the object for index 4, and the object for
    // index 1 now reads what was row 2.
    if (list_ && RowCount() > 0) RowsChanged(RowCount() - 1);
    e.Skip();
  });
  list_->Bind(wxEVT_LIST_DELETE_ALL_ITEMS, [this](wxListEvent& e) {
    // The list is about to be empty, so every row object is dropped.
    if (list_) RowsChanged(0);
    e.Skip();
  });
  for (const auto type : {wxEVT_LIST_ITEM_SELECTED, wxEVT_LIST_ITEM_DESELECTED}) {
    list_->Bind(type, [this](wxListEvent& e) {
      // Both selecting and deselecting pass the row on, and SelectionChanged reads its current
      // state again.
      if (list_) SelectionChanged(e.GetIndex());
      e.Skip();
    });
  }
  list_->Bind(wxEVT_DESTROY, [this](wxWindowDestroyEvent& e) {
    // Skip comes first so other handlers still run; destroy events from other windows are then
    // ignored.
    e.Skip();
    if (e.GetEventObject() != list_) return;
    // Clearing every back pointer makes the accessibles a reader may still hold answer with empty
    // names, DEFUNCT and FALSE instead of reading the destroyed list. With list_ null, RowCount,
    // ColumnCount and Selected then report none.
    if (AtkObject* made = Made()) reinterpret_cast<XlListAccessible*>(made)->access = nullptr;
    for (AtkObject* row : rows_) RowOf(row)->access = nullptr;
    for (const auto& cells : cells_) {
      for (AtkObject* cell : cells) CellOf(cell)->access = nullptr;
    }
    list_ = nullptr;
  });
}

ListAccess::~ListAccess() {
  // Cells go before rows, and each back pointer is cleared before the owned reference is dropped,
  // so objects a reader still holds stop reaching this ListAccess.
  for (const auto& cells : cells_) {
    for (AtkObject* cell : cells) {
      CellOf(cell)->access = nullptr;
      g_object_unref(cell);
    }
  }
  for (AtkObject* row : rows_) {
    RowOf(row)->access = nullptr;
    g_object_unref(row);
  }
  // Headers hold no back pointer, so dropping the reference is enough.
  for (AtkObject* header : headers_) g_object_unref(header);
}

wxWindow* ListAccess::RowArea() const {
  if (!list_) return nullptr;
  // The generic list's children: the header and the row area, which takes the focus.
  for (wxWindow* child : list_->GetChildren()) {
    // The first child that accepts focus is taken as the row area.
    if (child->AcceptsFocus()) return child;
  }
  return nullptr;
}

AtkObject* ListAccess::MakeAccessible(GtkWidget* widget) {
  // g_object_new gives the new reference that AccessibleMaker must return; the wrapper in
  // own_accessible keeps it for the widget's life.
  auto* made = static_cast<AtkObject*>(
      g_object_new(xl_list_accessible_get_type(), "widget", widget, nullptr));
  reinterpret_cast<XlListAccessible*>(made)->access = this;
  atk_object_initialize(made, widget);
  atk_object_set_role(made, ATK_ROLE_LIST);
  return made;
}

AtkObject* ListAccess::Made() const {
  // Null until a reader has asked for the accessible. Row, cell and header objects, and every
  // signal, wait for it.
  wxWindow* area = RowArea();
  return area ? MadeAccessible(area->GetConnectWidget()) : nullptr;
}

std::size_t ListAccess::RowCount() const {
  // A negative count from the list is taken as 0.
  return list_ ? static_cast<std::size_t>(std::max(0, list_->GetItemCount())) : 0;
}

AtkObject* ListAccess::Row(std::size_t row) {
  AtkObject* parent = Made();
  // Without the list accessible there is no parent, so no row object is made before a reader has
  // asked for the list.
  if (row >= RowCount() || !parent) return nullptr;
  // Missing rows are made in order up to row, each with its position as its index. An empty cells_
  // entry is pushed with each, so cells_ stays the same length as rows_. Example: with 2 rows
  // made, asking for row 4 makes rows 2, 3 and 4.
  while (rows_.size() <= row) {
    auto* made = static_cast<AtkObject*>(g_object_new(xl_list_row_get_type(), nullptr));
    RowOf(made)->access = this;
    RowOf(made)->row = rows_.size();
    atk_object_set_role(made, ATK_ROLE_LIST_ITEM);
    atk_object_set_parent(made, parent);
    rows_.push_back(made);
    cells_.emplace_back();
  }
  return rows_[row];
}

int ListAccess::ColumnCount() const {
  return list_ ? std::max(0, list_->GetColumnCount()) : 0;
}

AtkObject* ListAccess::Cell(std::size_t row, int column) {
  AtkObject* parent = Row(row);
  // Row(row) has already checked the row and made cells_[row], so only the column is left to
  // check.
  if (!parent || column < 0 || column >= ColumnCount()) return nullptr;
  std::vector<AtkObject*>& cells = cells_[row];
  // A row's cells are made in column order up to column, each numbered by its position.
  while (cells.size() <= static_cast<std::size_t>(column)) {
    auto* made = static_cast<AtkObject*>(g_object_new(xl_list_cell_get_type(), nullptr));
    CellOf(made)->access = this;
    CellOf(made)->row = row;
    CellOf(made)->column = static_cast<int>(cells.size());
    atk_object_set_role(made, ATK_ROLE_TABLE_CELL);
    atk_object_set_parent(made, parent);
    cells.push_back(made);
  }
  return cells[static_cast<std::size_t>(column)];
}

wxString ListAccess::CellText(std::size_t row, int column) const {
  // Positions out of range, including every position once the list is gone, give an empty string.
  if (row >= RowCount() || column < 0 || column >= ColumnCount()) return {};
  return list_->GetItemText(static_cast<long>(row), column);
}

AtkObject* ListAccess::Header(int column) {
  AtkObject* table = Made();
  // ColumnCount is 0 once the list is gone, so in that case list_ is not reached below.
  if (!table || column < 0 || column >= ColumnCount()) return nullptr;
  // Header objects are plain AtkObjects with no back pointer, made in column order as they are
  // asked for.
  while (headers_.size() <= static_cast<std::size_t>(column)) {
    auto* made = static_cast<AtkObject*>(g_object_new(ATK_TYPE_OBJECT, nullptr));
    atk_object_set_role(made, ATK_ROLE_COLUMN_HEADER);
    atk_object_set_parent(made, table);
    headers_.push_back(made);
  }
  // The title as the list shows it now.
  wxListItem item;
  item.SetMask(wxLIST_MASK_TEXT);
  AtkObject* header = headers_[static_cast<std::size_t>(column)];
  if (list_->GetColumn(column, item)) {
    const wxScopedCharBuffer title = item.GetText().utf8_str();
    const gchar* now = atk_object_get_name(header);
    // The name is set only when the title has changed, since atk_object_set_name notifies
    // listeners of the new name.
    if (!now || std::strcmp(now, title.data()) != 0) atk_object_set_name(header, title.data());
  }
  return header;
}

wxRect ListAccess::RowRect(std::size_t row) const {
  wxRect rect;
  // RowCount is 0 once the list is gone, which also guards list_. The item rect is in client
  // coordinates and is moved to the screen, as Extents expects.
  if (row >= RowCount() || !list_->GetItemRect(static_cast<long>(row), rect)) return {};
  return wxRect(list_->ClientToScreen(rect.GetPosition()), rect.GetSize());
}

wxRect ListAccess::CellRect(std::size_t row, int column) const {
  wxRect rect;
  // Uses the same guards as RowRect, plus the column range.
  if (row >= RowCount() || column < 0 || column >= ColumnCount() ||
      !list_->GetSubItemRect(static_cast<long>(row), column, rect)) {
    return {};
  }
  return wxRect(list_->ClientToScreen(rect.GetPosition()), rect.GetSize());
}

wxString ListAccess::RowName(std::size_t row) const {
  if (row >= RowCount()) return {};
  wxString name;
  // Non-empty column texts are joined with two spaces: columns "3", "" and "Done" give "3  Done".
  for (int column = 0; column < list_->GetColumnCount(); ++column) {
    const wxString text = list_->GetItemText(static_cast<long>(row), column);
    if (text.empty()) continue;
    if (!name.empty()) name += "  ";
    name += text;
  }
  return name;
}

bool ListAccess::IsSelected(std::size_t row) const {
  // A row out of range, or any row once the list is gone, reads as not selected.
  return row < RowCount() &&
         list_->GetItemState(static_cast<long>(row), wxLIST_STATE_SELECTED) != 0;
}

void ListAccess::Select(std::size_t row) {
  if (row >= RowCount()) return;
  // Setting both states makes the row the current one as well as selected; EnsureVisible then
  // scrolls to it.
  list_->SetItemState(static_cast<long>(row), wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                      wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
  list_->EnsureVisible(static_cast<long>(row));
}

void ListAccess::Choose(std::size_t row) {
  if (row >= RowCount()) return;
  // Focusing the row area first makes the list the focused window before the row is selected.
  if (wxWindow* area = RowArea()) area->SetFocus();
  Select(row);
}

long ListAccess::Selected() const {
  // GetNextItem from -1 finds the first selected row from the top.
  return list_ ? list_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED) : -1;
}

void ListAccess::RowsChanged(std::size_t count) {
  AtkObject* made = Made();
  // Rows past count are dropped from the end. Their cells lose the back pointer and their
  // reference, then the row is announced as removed at its old index, which equals the new size,
  // and released. Example: with 5 rows made and count 3, rows 4 and then 3 are removed.
  while (rows_.size() > count) {
    for (AtkObject* cell : cells_.back()) {
      CellOf(cell)->access = nullptr;
      g_object_unref(cell);
    }
    cells_.pop_back();
    AtkObject* gone = rows_.back();
    rows_.pop_back();
    if (made) {
      g_signal_emit_by_name(made, "children-changed::remove", static_cast<gint>(rows_.size()),
                            gone);
    }
    RowOf(gone)->access = nullptr;
    g_object_unref(gone);
  }
  // Trimming happens even before a reader has asked, but without the list accessible there is
  // nobody to tell and no parent for new rows.
  if (!made) return;
  // Rows past the ones a reader has met are made when asked for; the reader
  // learns of them here.
  for (std::size_t row = rows_.size(); row < count; ++row) {
    if (AtkObject* added = Row(row)) {
      g_signal_emit_by_name(made, "children-changed::add", static_cast<gint>(row), added);
    }
  }
  // Names are read by index, so rows that kept their object may show other data now; this signal
  // tells the reader so.
  g_signal_emit_by_name(made, "visible-data-changed");
}

void ListAccess::SelectionChanged(long row) {
  AtkObject* made = Made();
  // Negative indexes, and a list that has not yet been asked for, are ignored.
  if (!made || row < 0) return;
  if (AtkObject* item = Row(static_cast<std::size_t>(row))) {
    // The state sent is the one the list has now, so this serves both selection and deselection
    // events.
    atk_object_notify_state_change(item, ATK_STATE_SELECTED,
                                   IsSelected(static_cast<std::size_t>(row)));
    // Only a row that is now selected becomes the active descendant.
    if (IsSelected(static_cast<std::size_t>(row))) {
      g_signal_emit_by_name(made, "active-descendant-changed", item);
    }
  }
  // The list's own selection-changed signal follows the row's state change.
  g_signal_emit_by_name(made, "selection-changed");
}

}  // namespace xl
