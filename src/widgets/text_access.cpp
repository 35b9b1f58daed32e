/*
 * Gives a text box an ATK text accessible whose callbacks read the box through AccessibleText,
 * with all offsets counted in characters. AccessibleText registers itself as the box widget's
 * maker, and it sends text-changed and caret signals only once a reader has asked for the
 * accessible. CharMap turns byte positions in an encoded string into character counts and back. It
 * scans forward from its furthest point and keeps a checkpoint mark every step_ bytes. ChangedFrom
 * discards the marks at or after an edited byte, so the next scan resumes there.
 */
#include "widgets/text_access.hpp"

#include <wx/window.h>

#include <algorithm>
#include <climits>

// The accessible: GTK's widget accessible (focus, states, size) with the
// text interface added. GObject's type macros keep the type and its parent
// class in statics, as every GObject type does.
extern "C" {
struct XlTextAccessible {
  GtkWidgetAccessible parent;
  xl::AccessibleText* access;  // null once the box is gone
};
struct XlTextAccessibleClass {
  GtkWidgetAccessibleClass parent;
};
}

namespace {

void xl_text_accessible_text_init(AtkTextIface* iface);

}  // namespace

G_DEFINE_TYPE_WITH_CODE(XlTextAccessible, xl_text_accessible, GTK_TYPE_WIDGET_ACCESSIBLE,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_TEXT, xl_text_accessible_text_init))

namespace {

xl::AccessibleText* AccessOf(AtkText* text) {
  return reinterpret_cast<XlTextAccessible*>(text)->access;
}

// Character counts above INT_MAX are reported as INT_MAX instead of wrapping negative.
gint Offset(std::size_t n) {
  return static_cast<gint>(std::min<std::size_t>(n, INT_MAX));
}

// Negative offsets read as 0.
std::size_t Index(gint offset) {
  return offset < 0 ? 0 : static_cast<std::size_t>(offset);
}

gchar* Copy(const std::string& s) {
  return g_strndup(s.data(), s.size());
}

gchar* GetText(AtkText* text, gint from, gint to) {
  xl::AccessibleText* access = AccessOf(text);
  if (!access) return g_strdup("");
  // A negative end means the end of the text.
  const std::size_t end = to < 0 ? access->CharCount() : Index(to);
  return Copy(access->Text(Index(from), end));
}

gint GetCharacterCount(AtkText* text) {
  xl::AccessibleText* access = AccessOf(text);
  return access ? Offset(access->CharCount()) : 0;
}

gint GetCaretOffset(AtkText* text) {
  xl::AccessibleText* access = AccessOf(text);
  return access ? Offset(access->Caret()) : 0;
}

gboolean SetCaretOffset(AtkText* text, gint offset) {
  xl::AccessibleText* access = AccessOf(text);
  if (!access) return FALSE;
  access->SetCaret(Index(offset));
  return TRUE;
}

gunichar GetCharacterAtOffset(AtkText* text, gint offset) {
  xl::AccessibleText* access = AccessOf(text);
  if (!access) return 0;
  // One character is read as a string and its first code point decoded as UTF-8. Past the end the
  // string is empty and 0 is returned.
  const std::string one = access->Text(Index(offset), Index(offset) + 1);
  return one.empty() ? 0 : g_utf8_get_char(one.c_str());
}

// Characters and lines; a word, sentence or paragraph is read as its line.
gchar* StringAt(AtkText* text, gint offset, AtkTextGranularity granularity, gint* start,
                gint* end) {
  *start = *end = 0;
  xl::AccessibleText* access = AccessOf(text);
  if (!access) return g_strdup("");
  const std::size_t count = access->CharCount();
  // Offsets past the end are clamped to the character count, where the character range is empty.
  const std::size_t at = std::min(Index(offset), count);
  std::pair<std::size_t, std::size_t> range{at, std::min(at + 1, count)};
  if (granularity != ATK_TEXT_GRANULARITY_CHAR) range = access->LineAround(at);
  *start = Offset(range.first);
  *end = Offset(range.second);
  return Copy(access->Text(range.first, range.second));
}

AtkTextGranularity GranularityOf(AtkTextBoundary boundary) {
  switch (boundary) {
    case ATK_TEXT_BOUNDARY_CHAR:
      return ATK_TEXT_GRANULARITY_CHAR;
    default:
      return ATK_TEXT_GRANULARITY_LINE;
  }
}

gchar* TextAt(AtkText* text, gint offset, AtkTextBoundary boundary, gint* start, gint* end) {
  return StringAt(text, offset, GranularityOf(boundary), start, end);
}

// The unit before (after) the one at offset.
gchar* TextBefore(AtkText* text, gint offset, AtkTextBoundary boundary, gint* start, gint* end) {
  gint unitStart = 0;
  gint unitEnd = 0;
  g_free(StringAt(text, offset, GranularityOf(boundary), &unitStart, &unitEnd));
  // A unit starting at 0 has nothing before it. Example with characters: offset 3 is unit [3, 4),
  // so the unit before is [2, 3) and the one after is [4, 5).
  if (unitStart == 0) {
    *start = *end = 0;
    return g_strdup("");
  }
  return StringAt(text, unitStart - 1, GranularityOf(boundary), start, end);
}

gchar* TextAfter(AtkText* text, gint offset, AtkTextBoundary boundary, gint* start, gint* end) {
  gint unitStart = 0;
  gint unitEnd = 0;
  g_free(StringAt(text, offset, GranularityOf(boundary), &unitStart, &unitEnd));
  // A unit reaching the end has nothing after it; the empty result is placed at that end.
  if (unitEnd >= GetCharacterCount(text)) {
    *start = *end = unitEnd;
    return g_strdup("");
  }
  return StringAt(text, unitEnd, GranularityOf(boundary), start, end);
}

gint GetNSelections(AtkText* text) {
  xl::AccessibleText* access = AccessOf(text);
  if (!access) return 0;
  const auto [from, to] = access->Selection();
  // Only a non-empty selection counts, and at most one is reported.
  return from < to ? 1 : 0;
}

gchar* GetSelection(AtkText* text, gint number, gint* start, gint* end) {
  *start = *end = 0;
  xl::AccessibleText* access = AccessOf(text);
  // Only selection 0 exists. For any other, or with no selection, start and end stay 0 and null is
  // returned.
  if (!access || number != 0) return nullptr;
  const auto [from, to] = access->Selection();
  if (from >= to) return nullptr;
  *start = Offset(from);
  *end = Offset(to);
  return Copy(access->Text(from, to));
}

void xl_text_accessible_text_init(AtkTextIface* iface) {
  iface->get_text = GetText;
  iface->get_character_count = GetCharacterCount;
  iface->get_caret_offset = GetCaretOffset;
  iface->set_caret_offset = SetCaretOffset;
  iface->get_character_at_offset = GetCharacterAtOffset;
  iface->get_string_at_offset = StringAt;
  iface->get_text_at_offset = TextAt;
  iface->get_text_before_offset = TextBefore;
  iface->get_text_after_offset = TextAfter;
  iface->get_n_selections = GetNSelections;
  iface->get_selection = GetSelection;
}

AtkStateSet* RefStateSet(AtkObject* object) {
  AtkStateSet* states = ATK_OBJECT_CLASS(xl_text_accessible_parent_class)->ref_state_set(object);
  // The box is always reported as multi-line, and as editable only when AccessibleText says so.
  atk_state_set_add_state(states, ATK_STATE_MULTI_LINE);
  xl::AccessibleText* access = reinterpret_cast<XlTextAccessible*>(object)->access;
  if (access && access->Editable()) atk_state_set_add_state(states, ATK_STATE_EDITABLE);
  return states;
}

}  // namespace

static void xl_text_accessible_class_init(XlTextAccessibleClass* klass) {
  ATK_OBJECT_CLASS(klass)->ref_state_set = RefStateSet;
}

static void xl_text_accessible_init(XlTextAccessible* self) {
  self->access = nullptr;
}

namespace xl {

std::size_t GbkCharWidth(std::string_view text, std::size_t pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  // A lead byte in the two-byte range followed by a valid trail byte makes a two-byte character.
  // Anything else, including a lead byte at the end of the text, counts as one byte, so every
  // position moves the scan forward.
  if (lead < 0x81 || lead > 0xFE || pos + 1 >= text.size()) return 1;
  const auto trail = static_cast<unsigned char>(text[pos + 1]);
  return trail >= 0x40 && trail <= 0xFE && trail != 0x7F ? 2 : 1;
}

std::size_t Utf8CharWidth(std::string_view text, std::size_t pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  // The width comes from the lead byte. A truncated sequence, or a following byte without the
  // 10xxxxxx pattern, makes a one-byte character. Example: bytes E4 B8 80 give 3, while E4
  // followed by 41 gives 1.
  const std::size_t width = lead >= 0xF0 && lead <= 0xF7   ? 4
                            : lead >= 0xE0 && lead <= 0xEF ? 3
                            : lead >= 0xC2 && lead <= 0xDF ? 2
                                                           : 1;
  if (pos + width > text.size()) return 1;
  for (std::size_t k = 1; k < width; ++k) {
    if ((static_cast<unsigned char>(text[pos + k]) & 0xC0) != 0x80) return 1;
  }
  return width;
}

void CharMap::ChangedFrom(std::size_t from) {
  while (marks_.size() > 1 && marks_.back().byte >= from) marks_.pop_back();
  // After an edit at byte from, marks at or past it have been dropped, always keeping one. A scan
  // that had gone past from restarts at the last mark left.
  if (end_.byte > from) end_ = marks_.back();
}

template <typename Done>
void CharMap::ScanUntil(std::string_view text, Done done) {
  while (end_.byte < text.size() && !done(end_)) {
    end_.byte += width_(text, end_.byte);
    ++end_.chars;
    // A checkpoint is kept whenever the scan is at least step_ bytes past the last one, so a later
    // lookup walks from a nearby mark instead of from the start.
    if (end_.byte >= marks_.back().byte + step_) marks_.push_back(end_);
  }
}

std::size_t CharMap::CharCount(std::string_view text) {
  // Counting needs the whole text to be scanned.
  ScanUntil(text, [](const Mark&) { return false; });
  return end_.chars;
}

std::size_t CharMap::CharOf(std::string_view text, std::size_t pos) {
  pos = std::min(pos, text.size());
  // Scans only as far as pos, then starts from the last mark at or before pos.
  ScanUntil(text, [pos](const Mark& m) { return m.byte >= pos; });
  const auto after = std::upper_bound(marks_.begin(), marks_.end(), pos,
                                      [](std::size_t p, const Mark& m) { return p < m.byte; });
  Mark at = *(after - 1);
  // Walks whole characters, so a pos inside a multi-byte character gives that character. Example:
  // for "a", a three-byte character, then "b", byte 2 gives character 1 and byte 4 gives character
  // 2.
  while (at.byte < pos) {
    const std::size_t width = width_(text, at.byte);
    if (at.byte + width > pos) break;  // pos within this character
    at.byte += width;
    ++at.chars;
  }
  return at.chars;
}

std::size_t CharMap::ByteOf(std::string_view text, std::size_t ch) {
  ScanUntil(text, [ch](const Mark& m) { return m.chars >= ch; });
  // A character index equal to the count gives the end byte; any larger one gives the text's size.
  if (ch >= end_.chars) return ch == end_.chars ? end_.byte : text.size();
  const auto after = std::upper_bound(marks_.begin(), marks_.end(), ch,
                                      [](std::size_t c, const Mark& m) { return c < m.chars; });
  Mark at = *(after - 1);
  for (; at.chars < ch; ++at.chars) at.byte += width_(text, at.byte);
  return at.byte;
}

AccessibleText::AccessibleText(wxWindow* box) : widget_(box->GetConnectWidget()) {
  // The widget is referenced so it stays alive until the destructor has forgotten the maker.
  g_object_ref(widget_);
  UseAccessibleMaker(widget_, this);
}

AccessibleText::~AccessibleText() {
  // A reader may keep the accessible after this object goes. With access cleared, its callbacks
  // return empty values instead of reaching this object.
  if (AtkObject* made = Made()) reinterpret_cast<XlTextAccessible*>(made)->access = nullptr;
  ForgetAccessibleMaker(widget_);
  g_object_unref(widget_);
}

AtkObject* AccessibleText::MakeAccessible(GtkWidget* widget) {
  auto* made = static_cast<AtkObject*>(
      g_object_new(xl_text_accessible_get_type(), "widget", widget, nullptr));
  reinterpret_cast<XlTextAccessible*>(made)->access = this;
  atk_object_initialize(made, widget);
  atk_object_set_role(made, ATK_ROLE_TEXT);
  return made;
}

AtkObject* AccessibleText::Made() const {
  return MadeAccessible(widget_);
}

void AccessibleText::SendInserted(std::size_t from, std::size_t count) {
  AtkObject* made = Made();
  // Nothing is sent before a reader has asked for the accessible, nor for an empty change.
  if (made && count > 0) {
    g_signal_emit_by_name(made, "text-changed::insert", Offset(from), Offset(count));
  }
}

void AccessibleText::SendErased(std::size_t from, std::size_t count) {
  AtkObject* made = Made();
  if (made && count > 0) {
    g_signal_emit_by_name(made, "text-changed::delete", Offset(from), Offset(count));
  }
}

void AccessibleText::SendCaretMoved(std::size_t at) {
  if (AtkObject* made = Made()) g_signal_emit_by_name(made, "text-caret-moved", Offset(at));
}

}  // namespace xl
