// The program's end of the page bridge: one script message of a page becomes a command for the
// on_command hook or one of the host operations of the window's permission set, and its reply
// goes back to the page on the UI thread.
#pragma once

#include <webkit2/webkit2.h>

namespace kivo::platform::linux_host {

class WebKitWindow;

// UI thread. Answers every message exactly once, now or later from any thread.
void handle_page_message(WebKitWindow& window, JSCValue* message, WebKitScriptMessageReply* reply);

}  // namespace kivo::platform::linux_host
