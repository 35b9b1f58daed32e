#include "widgets/chinese_ui.hpp"

#include <gtk/gtk.h>
#include <wx/intl.h>
#include <wx/translation.h>
#include <wx/webview.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace xl {
namespace {

constexpr const char* kDomain = "xinglan";

// Stock labels as a Chinese desktop words them.
const std::pair<const char*, const wchar_t*> kStockLabels[] = {
    {"&OK", L"确定"},    {"OK", L"确定"},     {"&Cancel", L"取消"},
    {"Cancel", L"取消"}, {"&Yes", L"是"},     {"&No", L"否"},
    {"&Close", L"关闭"}, {"&Apply", L"应用"}, {"&Help", L"帮助"},
};

void PutWord(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// A gettext catalog (the .mo layout) made in memory from the table above,
// its strings in UTF-8.
std::string StockCatalog() {
  std::vector<std::pair<std::string, std::string>> entries;
  entries.emplace_back("", "Content-Type: text/plain; charset=UTF-8\n");
  for (const auto& [from, to] : kStockLabels) {
    entries.emplace_back(from, wxString(to).utf8_string());
  }
  const auto count = static_cast<std::uint32_t>(entries.size());
  const std::uint32_t originals = 28;
  const std::uint32_t translations = originals + 8 * count;
  std::uint32_t offset = translations + 8 * count;
  std::string header;
  PutWord(header, 0x950412de);
  PutWord(header, 0);
  PutWord(header, count);
  PutWord(header, originals);
  PutWord(header, translations);
  PutWord(header, 0);
  PutWord(header, offset);
  std::string tables;
  std::string strings;
  for (const bool translated : {false, true}) {
    for (const auto& entry : entries) {
      const std::string& s = translated ? entry.second : entry.first;
      PutWord(tables, static_cast<std::uint32_t>(s.size()));
      PutWord(tables, offset + static_cast<std::uint32_t>(strings.size()));
      strings += s;
      strings.push_back('\0');
    }
  }
  return header + tables + strings;
}

// wx's catalogs from their usual place, ours from memory.
class Loader : public wxFileTranslationsLoader {
 public:
  wxMsgCatalog* LoadCatalog(const wxString& domain, const wxString& lang) override {
    if (domain != kDomain) return wxFileTranslationsLoader::LoadCatalog(domain, lang);
    return wxMsgCatalog::CreateFromData(
        wxScopedCharBuffer::CreateNonOwned(catalog_.data(), catalog_.size()), domain);
  }
  wxArrayString GetAvailableTranslations(const wxString& domain) const override {
    if (domain != kDomain) return wxFileTranslationsLoader::GetAvailableTranslations(domain);
    wxArrayString languages;
    languages.Add("zh_CN");
    return languages;
  }

 private:
  std::string catalog_ = StockCatalog();
};

// GTK draws a button made for a stock id (wx makes one for wxID_OK and the
// like, whatever its label) with the label of GTK's stock table, translated
// by the system locale: "OK" under C. The table gets the Chinese labels.
void UseChineseStockLabels() {
  const std::pair<const char*, const wchar_t*> labels[] = {
      {"gtk-ok", L"确定"},    {"gtk-cancel", L"取消"}, {"gtk-yes", L"是"},    {"gtk-no", L"否"},
      {"gtk-close", L"关闭"}, {"gtk-apply", L"应用"},  {"gtk-help", L"帮助"},
  };
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  for (const auto& [id, label] : labels) {
    GtkStockItem item{};
    if (gtk_stock_lookup(id, &item)) {
      // Copied by gtk_stock_add; no translation domain: shown as given.
      const std::string utf8 = wxString(label).utf8_string();
      item.stock_id = const_cast<gchar*>(id);
      item.label = const_cast<gchar*>(utf8.c_str());
      item.translation_domain = nullptr;
      gtk_stock_add(&item, 1);
    }
  }
  G_GNUC_END_IGNORE_DEPRECATIONS
}

// The items GTK puts in a text field's context menu, by their label as GTK
// words it (the English original, or its translation in the system locale).
const std::pair<const char*, const wchar_t*> kMenuLabels[] = {
    {"Cu_t", L"剪切(_T)"},
    {"_Copy", L"复制(_C)"},
    {"_Paste", L"粘贴(_P)"},
    {"_Delete", L"删除(_D)"},
    {"Select _All", L"全选(_A)"},
    {"Insert _Emoji", L"插入表情符号(_E)"},
    {"Input _Methods", L"输入法(_M)"},
    {"_Insert Unicode Control Character", L"插入 Unicode 控制字符(_I)"},
};

// Called for every "populate-popup" of a GtkEntry or GtkTextView (a
// wxTextCtrl, a spin box), with the menu already filled by GTK.
gboolean UseChineseMenuLabels(GSignalInvocationHint* /*hint*/, guint count, const GValue* values,
                              gpointer /*data*/) {
  if (count < 2 || !G_VALUE_HOLDS_OBJECT(&values[1])) return TRUE;
  auto* popup = static_cast<GObject*>(g_value_get_object(&values[1]));
  if (!GTK_IS_MENU_SHELL(popup)) return TRUE;  // a touch toolbar: icons only
  GList* items = gtk_container_get_children(GTK_CONTAINER(popup));
  for (GList* at = items; at; at = at->next) {
    if (!GTK_IS_MENU_ITEM(at->data)) continue;
    GtkMenuItem* item = GTK_MENU_ITEM(at->data);
    const char* label = gtk_menu_item_get_label(item);
    if (!label) continue;
    for (const auto& [original, chinese] : kMenuLabels) {
      if (g_strcmp0(label, original) == 0 || g_strcmp0(label, g_dgettext("gtk30", original)) == 0) {
        gtk_menu_item_set_label(item, wxString(chinese).utf8_str().data());
        gtk_menu_item_set_use_underline(item, TRUE);
        break;
      }
    }
  }
  g_list_free(items);
  return TRUE;  // stays for the next menu
}

// Installed once for the process, as GTK's signals are.
void UseChineseContextMenus() {
  static const bool installed = [] {
    for (const GType type : {GTK_TYPE_ENTRY, GTK_TYPE_TEXT_VIEW}) {
      g_type_class_unref(g_type_class_ref(type));  // its signals exist from here on
      const guint signal = g_signal_lookup("populate-popup", type);
      if (signal) g_signal_add_emission_hook(signal, 0, UseChineseMenuLabels, nullptr, nullptr);
    }
    return true;
  }();
  (void)installed;
}

}  // namespace

void UseChineseTranslations() {
  UseChineseStockLabels();
  UseChineseContextMenus();
  auto* translations = new wxTranslations;
  translations->SetLoader(new Loader);
  translations->SetLanguage("zh_CN");
  translations->AddStdCatalog();
  translations->AddCatalog(kDomain);  // searched first: added last
  wxTranslations::Set(translations);
}

wxString LoadErrorPage(const wxString& address, int error) {
  wxString reason;
  switch (error) {
    case wxWEBVIEW_NAV_ERR_CONNECTION:
      reason = L"无法连接到服务器。";
      break;
    case wxWEBVIEW_NAV_ERR_CERTIFICATE:
      reason = L"网站的安全证书无效。";
      break;
    case wxWEBVIEW_NAV_ERR_AUTH:
      reason = L"该网页需要身份验证。";
      break;
    case wxWEBVIEW_NAV_ERR_SECURITY:
      reason = L"出于安全原因，该网页被阻止。";
      break;
    case wxWEBVIEW_NAV_ERR_NOT_FOUND:
      reason = L"找不到该网页。";
      break;
    default:
      reason = L"加载网页时出错。";
      break;
  }
  wxString shown = address;
  shown.Replace("&", "&amp;");
  shown.Replace("<", "&lt;");
  shown.Replace(">", "&gt;");
  return L"<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>无法打开网页</title></head>"
         L"<body style=\"font-family: sans-serif; margin: 24px; color: #333\">"
         L"<h2>无法打开网页</h2><p>" +
         reason + L"</p><p>地址：" + shown +
         L"</p><p>请检查网址和网络连接，然后再试一次。</p></body></html>";
}

}  // namespace xl
