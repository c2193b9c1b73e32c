/*
 * Connects WebDriver automation to a web context when automation_enabled allows it.
 * allow_automation turns automation on and gives the context's automation-started handler a heap
 * copy of first_view. Each started session gets the program name as its application info, plus its
 * own copy of first_view, which answers that session's create-web-view requests. forget_first_view
 * deletes each copy when its handler's closure is freed.
 */
#include "platform/linux/webkit_automation.h"

#include <cstdlib>
#include <utility>

namespace kivo::platform::linux_host {
namespace {

using FirstView = std::function<WebKitWebView*()>;

WebKitWebView* on_create_web_view(WebKitAutomationSession* /*session*/, gpointer data) noexcept {
  const auto& first_view = *static_cast<const FirstView*>(data);
  // An empty function answers nullptr, which refuses the request.
  return first_view ? first_view() : nullptr;
}

void forget_first_view(gpointer data, GClosure* /*closure*/) noexcept {
  delete static_cast<FirstView*>(data);
}

void on_automation_started(WebKitWebContext* /*context*/, WebKitAutomationSession* session,
                           gpointer data) noexcept {
  const auto& first_view = *static_cast<const FirstView*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, g_get_prgname());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // Each session gets its own copy, so it stays valid independent of the context handler's copy
  // and is freed with this session's handler.
  g_signal_connect_data(session, "create-web-view", G_CALLBACK(on_create_web_view),
                        new FirstView(first_view), forget_first_view, GConnectFlags{});
}

}  // namespace

bool automation_enabled() {
#ifdef KIVO_AUTOMATION
  // Without KIVO_AUTOMATION at compile time this is always false, whatever the environment holds.
  return std::getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
#else
  return false;
#endif
}

void allow_automation(WebKitWebContext* context, std::function<WebKitWebView*()> first_view) {
  if (!automation_enabled()) {
    return;
  }
  // Automation is turned on only after the check above, so a context in other runs never accepts
  // sessions.
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect_data(context, "automation-started", G_CALLBACK(on_automation_started),
                        new FirstView(std::move(first_view)), forget_first_view,
                        GConnectFlags{});
}

}  // namespace kivo::platform::linux_host
