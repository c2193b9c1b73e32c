// The texts exchanged with the pages: the bridge script injected into every page of the program's
// scheme, the script that hands an event to a page's listeners, and the reply encoding the bridge
// decodes.
//
// The bridge gives a page window.__KIVO_HOST__ = {
//   invoke(command, args) -> Promise: resolves with the JSON value, or an ArrayBuffer for a byte
//     reply; rejects with the sentence as a plain string;
//   listen(event, callback) -> Promise<unlisten>: the callback receives { event, payload };
//     unlisten() stops it;
//   window: { label, minimize(), close(), startDragging() } -> Promise<undefined>, refused (the
//     promise rejects with the sentence) when the window's permission set lacks the operation.
// }
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/host.h"

namespace kivo::platform::linux_host {

// The name of the script-message channel (window.webkit.messageHandlers.<name>).
inline constexpr const char* kChannelName = "kivo";

// The bridge of one window. Every message it sends carries `key`, which only this script knows:
// frames inside the page can reach the message channel too, but not the key.
std::string bridge_script(std::string_view window_label, std::string_view key);

// A script that delivers the event to the listeners of the page it runs in.
std::string event_script(std::string_view event, const nlohmann::ordered_json& payload);

// The reply text the bridge decodes: "j" + JSON, "b" + base64 of the bytes, or "e" + sentence.
std::string encode_reply(const ReplyBody& body);

}  // namespace kivo::platform::linux_host
