// Small adjustments of the toolkit's look that wx has no call for.
#pragma once

namespace xl {

// GTK's toolbar buttons are padded for larger toolbars: the form's 57-pixel
// toolbar needs tighter buttons to show a 32x32 icon above its text. Applied
// screen-wide; call once, at program start; does nothing when GTK is not in use.
void TightenToolbarButtons();

}  // namespace xl
