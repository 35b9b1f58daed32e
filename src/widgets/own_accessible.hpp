// Accessibles the program makes itself, for wx windows that draw their own
// content (the progress box, the lists): GTK gives such a window a plain
// panel that a screen reader cannot read.
//
// GTK makes a widget's accessible through its class, and every wx window is
// of one class; so that class's get_accessible is wrapped (once, for the
// process, as GTK's class data is): a widget given a maker here gets the
// maker's accessible, made when first asked for; every other widget gets
// GTK's own as before. Window thread only.
#pragma once

#include <gtk/gtk-a11y.h>
#include <gtk/gtk.h>

namespace xl {

class AccessibleMaker {
 public:
  virtual ~AccessibleMaker() = default;
  // The accessible for widget (a new reference, initialised for widget).
  virtual AtkObject* MakeAccessible(GtkWidget* widget) = 0;
};

// From now on widget's accessible comes from maker. Call before the widget
// is shown, and ForgetAccessibleMaker before maker goes.
void UseAccessibleMaker(GtkWidget* widget, AccessibleMaker* maker);
void ForgetAccessibleMaker(GtkWidget* widget);
// The accessible made for widget so far (null: nobody has asked for it, so
// nobody listens to its signals either).
AtkObject* MadeAccessible(GtkWidget* widget);

}  // namespace xl
