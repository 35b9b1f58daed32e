#include "widgets/list_access.hpp"

#include <climits>
#include <memory>

// A row: a plain ATK object whose name and states are read from the list
// when asked. The list: GTK's widget accessible (focus, size, states) with
// the rows as its children and the selection interface. GObject's type
// macros keep each type and its parent class in statics.
extern "C" {
struct XlListRow {
  AtkObject parent;
  xl::ListAccess* access;  // null once the list is gone
  std::size_t row;
  gchar* name;  // the last name handed out (ATK returns it unowned)
};
struct XlListRowClass {
  AtkObjectClass parent;
};
struct XlListAccessible {
  GtkWidgetAccessible parent;
  xl::ListAccess* access;
};
struct XlListAccessibleClass {
  GtkWidgetAccessibleClass parent;
};
}

G_DEFINE_TYPE(XlListRow, xl_list_row, ATK_TYPE_OBJECT)

namespace {

void xl_list_accessible_selection_init(AtkSelectionIface* iface);

}  // namespace

G_DEFINE_TYPE_WITH_CODE(XlListAccessible, xl_list_accessible, GTK_TYPE_WIDGET_ACCESSIBLE,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_SELECTION,
                                              xl_list_accessible_selection_init))

namespace {

XlListRow* RowOf(AtkObject* object) {
  return reinterpret_cast<XlListRow*>(object);
}

xl::ListAccess* ListOf(gpointer object) {
  return reinterpret_cast<XlListAccessible*>(object)->access;
}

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

AtkStateSet* RowStates(AtkObject* object) {
  AtkStateSet* states = ATK_OBJECT_CLASS(xl_list_row_parent_class)->ref_state_set(object);
  XlListRow* row = RowOf(object);
  if (!row->access || row->row >= row->access->RowCount()) {
    atk_state_set_add_state(states, ATK_STATE_DEFUNCT);
    return states;
  }
  for (AtkStateType state : {ATK_STATE_ENABLED, ATK_STATE_SENSITIVE, ATK_STATE_VISIBLE,
                             ATK_STATE_SHOWING, ATK_STATE_SELECTABLE}) {
    atk_state_set_add_state(states, state);
  }
  if (row->access->IsSelected(row->row)) atk_state_set_add_state(states, ATK_STATE_SELECTED);
  return states;
}

void RowFinalize(GObject* object) {
  g_free(reinterpret_cast<XlListRow*>(object)->name);
  G_OBJECT_CLASS(xl_list_row_parent_class)->finalize(object);
}

gint ChildCount(AtkObject* object) {
  xl::ListAccess* access = ListOf(object);
  return access ? static_cast<gint>(std::min<std::size_t>(access->RowCount(), INT_MAX)) : 0;
}

AtkObject* RefChild(AtkObject* object, gint index) {
  xl::ListAccess* access = ListOf(object);
  AtkObject* row = access && index >= 0 ? access->Row(static_cast<std::size_t>(index)) : nullptr;
  return row ? static_cast<AtkObject*>(g_object_ref(row)) : nullptr;
}

gboolean AddSelection(AtkSelection* selection, gint index) {
  xl::ListAccess* access = ListOf(selection);
  if (!access || index < 0 || static_cast<std::size_t>(index) >= access->RowCount()) return FALSE;
  access->Select(static_cast<std::size_t>(index));
  return TRUE;
}

AtkObject* RefSelection(AtkSelection* selection, gint number) {
  xl::ListAccess* access = ListOf(selection);
  if (!access || number != 0 || access->Selected() < 0) return nullptr;
  return RefChild(ATK_OBJECT(selection), static_cast<gint>(access->Selected()));
}

gint SelectionCount(AtkSelection* selection) {
  xl::ListAccess* access = ListOf(selection);
  return access && access->Selected() >= 0 ? 1 : 0;
}

gboolean IsChildSelected(AtkSelection* selection, gint index) {
  xl::ListAccess* access = ListOf(selection);
  return access && index >= 0 && access->IsSelected(static_cast<std::size_t>(index));
}

void xl_list_accessible_selection_init(AtkSelectionIface* iface) {
  iface->add_selection = AddSelection;
  iface->ref_selection = RefSelection;
  iface->get_selection_count = SelectionCount;
  iface->is_child_selected = IsChildSelected;
}

}  // namespace

static void xl_list_row_class_init(XlListRowClass* klass) {
  AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
  atk->get_name = RowName;
  atk->get_index_in_parent = RowIndex;
  atk->ref_state_set = RowStates;
  G_OBJECT_CLASS(klass)->finalize = RowFinalize;
}

static void xl_list_row_init(XlListRow* self) {
  self->access = nullptr;
  self->row = 0;
  self->name = nullptr;
}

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
  return g_quark_from_static_string("xl-list-access");
}

}  // namespace

void ListAccess::Give(wxListCtrl* list) {
  if (!list) return;
  auto access = std::make_unique<ListAccess>(list);
  GtkWidget* widget = access->RowArea() ? access->RowArea()->GetConnectWidget() : nullptr;
  if (!widget) return;
  g_object_set_qdata_full(G_OBJECT(widget), OwnerKey(), access.release(),
                          [](gpointer data) { delete static_cast<ListAccess*>(data); });
}

ListAccess::ListAccess(wxListCtrl* list) : list_(list) {
  if (wxWindow* area = RowArea()) UseAccessibleMaker(area->GetConnectWidget(), this);
  // Each sent while the list changes: an insertion after it, a deletion
  // before it (and also while the list is taken apart).
  list_->Bind(wxEVT_LIST_INSERT_ITEM, [this](wxListEvent& e) {
    if (list_) RowsChanged(RowCount());
    e.Skip();
  });
  list_->Bind(wxEVT_LIST_DELETE_ITEM, [this](wxListEvent& e) {
    if (list_ && RowCount() > 0) RowsChanged(RowCount() - 1);
    e.Skip();
  });
  list_->Bind(wxEVT_LIST_DELETE_ALL_ITEMS, [this](wxListEvent& e) {
    if (list_) RowsChanged(0);
    e.Skip();
  });
  for (const auto type : {wxEVT_LIST_ITEM_SELECTED, wxEVT_LIST_ITEM_DESELECTED}) {
    list_->Bind(type, [this](wxListEvent& e) {
      if (list_) SelectionChanged(e.GetIndex());
      e.Skip();
    });
  }
  list_->Bind(wxEVT_DESTROY, [this](wxWindowDestroyEvent& e) {
    e.Skip();
    if (e.GetEventObject() != list_) return;
    if (AtkObject* made = Made()) reinterpret_cast<XlListAccessible*>(made)->access = nullptr;
    for (AtkObject* row : rows_) RowOf(row)->access = nullptr;
    list_ = nullptr;
  });
}

ListAccess::~ListAccess() {
  for (AtkObject* row : rows_) {
    RowOf(row)->access = nullptr;
    g_object_unref(row);
  }
}

wxWindow* ListAccess::RowArea() const {
  if (!list_) return nullptr;
  // The generic list's children: the header and the row area, which takes the focus.
  for (wxWindow* child : list_->GetChildren()) {
    if (child->AcceptsFocus()) return child;
  }
  return nullptr;
}

AtkObject* ListAccess::MakeAccessible(GtkWidget* widget) {
  auto* made = static_cast<AtkObject*>(
      g_object_new(xl_list_accessible_get_type(), "widget", widget, nullptr));
  reinterpret_cast<XlListAccessible*>(made)->access = this;
  atk_object_initialize(made, widget);
  atk_object_set_role(made, ATK_ROLE_LIST);
  return made;
}

AtkObject* ListAccess::Made() const {
  wxWindow* area = RowArea();
  return area ? MadeAccessible(area->GetConnectWidget()) : nullptr;
}

std::size_t ListAccess::RowCount() const {
  return list_ ? static_cast<std::size_t>(std::max(0, list_->GetItemCount())) : 0;
}

AtkObject* ListAccess::Row(std::size_t row) {
  AtkObject* parent = Made();
  if (row >= RowCount() || !parent) return nullptr;
  while (rows_.size() <= row) {
    auto* made = static_cast<AtkObject*>(g_object_new(xl_list_row_get_type(), nullptr));
    RowOf(made)->access = this;
    RowOf(made)->row = rows_.size();
    atk_object_set_role(made, ATK_ROLE_LIST_ITEM);
    atk_object_set_parent(made, parent);
    rows_.push_back(made);
  }
  return rows_[row];
}

wxString ListAccess::RowName(std::size_t row) const {
  if (row >= RowCount()) return {};
  wxString name;
  for (int column = 0; column < list_->GetColumnCount(); ++column) {
    const wxString text = list_->GetItemText(static_cast<long>(row), column);
    if (text.empty()) continue;
    if (!name.empty()) name += "  ";
    name += text;
  }
  return name;
}

bool ListAccess::IsSelected(std::size_t row) const {
  return row < RowCount() &&
         list_->GetItemState(static_cast<long>(row), wxLIST_STATE_SELECTED) != 0;
}

void ListAccess::Select(std::size_t row) {
  if (row >= RowCount()) return;
  list_->SetItemState(static_cast<long>(row), wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                      wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
  list_->EnsureVisible(static_cast<long>(row));
}

long ListAccess::Selected() const {
  return list_ ? list_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED) : -1;
}

void ListAccess::RowsChanged(std::size_t count) {
  AtkObject* made = Made();
  while (rows_.size() > count) {
    AtkObject* gone = rows_.back();
    rows_.pop_back();
    if (made) {
      g_signal_emit_by_name(made, "children-changed::remove", static_cast<gint>(rows_.size()),
                            gone);
    }
    RowOf(gone)->access = nullptr;
    g_object_unref(gone);
  }
  if (!made) return;
  // Rows past the ones a reader has met are made when asked for; the reader
  // learns of them here.
  for (std::size_t row = rows_.size(); row < count; ++row) {
    if (AtkObject* added = Row(row)) {
      g_signal_emit_by_name(made, "children-changed::add", static_cast<gint>(row), added);
    }
  }
  g_signal_emit_by_name(made, "visible-data-changed");
}

void ListAccess::SelectionChanged(long row) {
  AtkObject* made = Made();
  if (!made || row < 0) return;
  if (AtkObject* item = Row(static_cast<std::size_t>(row))) {
    atk_object_notify_state_change(item, ATK_STATE_SELECTED,
                                   IsSelected(static_cast<std::size_t>(row)));
    if (IsSelected(static_cast<std::size_t>(row))) {
      g_signal_emit_by_name(made, "active-descendant-changed", item);
    }
  }
  g_signal_emit_by_name(made, "selection-changed");
}

}  // namespace xl
