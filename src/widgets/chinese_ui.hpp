// The window program speaks Chinese whatever the system locale: wx's own
// texts (stock buttons, its messages) come from its simplified Chinese
// catalog, with the few stock labels this program words differently
// ("确定", not the catalog's "确认") in a small catalog of its own; GTK's
// stock buttons, which GTK labels by the system locale, read the same, and
// so do the context menus GTK gives every text field (剪切, 复制, 粘贴...).
#pragma once

#include <wx/string.h>

namespace xl {

// Installs the translations for the whole program; call once, at start
// (the window program's own start-up calls it: nothing else does).
void UseChineseTranslations();

// A page of our own for the browser controls when a page cannot be loaded.
wxString LoadErrorPage(const wxString& address, int webViewNavigationError);

}  // namespace xl
