// The web view's script dialogs (alert, confirm, prompt and the question before leaving a page)
// answered by the host itself: a modal box of the program over its window, with the window's own
// title, the page's text and Portuguese buttons, instead of the web engine's own dialog.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace kivo::platform::linux_host {

// Shows the box for `dialog` over `parent` without waiting for it; the page's script waits until
// the box is answered. "OK" accepts; "Cancelar", Escape or closing the box cancels. An alert has
// "OK" alone. Always handles the dialog (returns TRUE for the web view's "script-dialog").
gboolean show_script_dialog(GtkWindow* parent, WebKitScriptDialog* dialog);

}  // namespace kivo::platform::linux_host
