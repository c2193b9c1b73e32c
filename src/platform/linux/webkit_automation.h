// WebDriver's access to the program's windows, in development builds configured with
// KIVO_AUTOMATION only (never in a release): the web context accepts automation sessions, every
// web view is created as controlled by automation, so that each window the program opens (the
// main window, the viewer) is one of the driver's window handles.
#pragma once

#include <functional>

#include <webkit2/webkit2.h>

namespace kivo::platform::linux_host {

// True in builds that allow automation and when this run was started by a WebDriver (WebKit's
// driver hands the program the address of its inspector server): only then are the views made
// controllable.
bool automation_enabled();

// Lets automation sessions start on the context. A session's request for a new browsing context
// is answered with the view first_view returns (the main window's), as the program opens its
// windows itself; nullptr refuses the request.
void allow_automation(WebKitWebContext* context, std::function<WebKitWebView*()> first_view);

}  // namespace kivo::platform::linux_host
