/*
 * Builds the three texts exchanged with pages by joining fixed JavaScript fragments around JSON
 * literals. bridge_script splices the key and the window label between the three bridge fragments,
 * and event_script wraps a call to the emitter the bridge defines. encode_reply tags a reply body
 * with one letter that the bridge's settle function reads back ('j', 'b', 'e'), so the prefixes
 * here and the cases in the script must stay in step. Every value spliced into a script passes
 * through literal(), so quotes or bad bytes in a label, key or event name still yield one valid
 * literal.
 */
#include "platform/linux/webkit_bridge_script.h"

#include <glib.h>

#include <initializer_list>
#include <variant>

#include "platform/linux/webkit_gobject.h"

namespace kivo::platform::linux_host {
namespace {

// Text as a JSON (and so JavaScript) literal; bytes that are not UTF-8 become U+FFFD.
template <class Json>
std::string literal(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Ends right after `const key = `, so the next piece joined must be the key literal. The
// own-property check makes a second run in the same document do nothing, and without the message
// channel no host object is defined at all.
constexpr std::string_view kBridgeBefore = R"js((() => {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__KIVO_HOST__')) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.kivo;
  if (!channel) return;
  const interrupted = 'A operação foi interrompida.';
  const key = )js";

// Resumes after the key literal. An 'e' answer makes the promise reject with the bare sentence
// string; an empty or unknown answer, or a failed post, rejects with the interrupted sentence.
// listen adds the callback only after the host accepts event.listen, and each unlisten acts once,
// drops the event's Set when it empties, and tells the host. emit walks a copy of the Set so a
// callback may unlisten mid-delivery, and a throwing callback is logged without stopping the
// others.
constexpr std::string_view kBridgeMiddle = R"js(;
  const decodeBytes = (text) => {
    if (typeof Uint8Array.fromBase64 === 'function') return Uint8Array.fromBase64(text).buffer;
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
    return bytes.buffer;
  };
  const settle = (answer) => {
    if (typeof answer !== 'string' || answer.length === 0) throw interrupted;
    const body = answer.slice(1);
    switch (answer[0]) {
      case 'j': return JSON.parse(body);
      case 'b': return decodeBytes(body);
      case 'e': throw body;
      default: throw interrupted;
    }
  };
  const send = (message) => {
    let sent;
    try {
      sent = channel.postMessage({ ...message, key });
    } catch (error) {
      return Promise.reject(interrupted);
    }
    return Promise.resolve(sent).then(settle, () => { throw interrupted; });
  };
  const listeners = new Map();
  const emit = (event, payload) => {
    const callbacks = listeners.get(event);
    if (!callbacks) return;
    for (const callback of [...callbacks]) {
      try {
        callback({ event, payload });
      } catch (error) {
        console.error(error);
      }
    }
  };
  const listen = (event, callback) => {
    if (typeof event !== 'string' || typeof callback !== 'function') {
      return Promise.reject(interrupted);
    }
    return send({ kind: 'op', op: 'event.listen', event }).then(() => {
      const entry = (message) => callback(message);
      let callbacks = listeners.get(event);
      if (!callbacks) {
        callbacks = new Set();
        listeners.set(event, callbacks);
      }
      callbacks.add(entry);
      let active = true;
      return () => {
        if (!active) return;
        active = false;
        callbacks.delete(entry);
        if (callbacks.size === 0 && listeners.get(event) === callbacks) listeners.delete(event);
        send({ kind: 'op', op: 'event.unlisten', event }).catch(() => {});
      };
    });
  };
  const operation = (op) => () => send({ kind: 'op', op }).then(() => undefined);
  const host = Object.freeze({
    invoke: (command, args) =>
      send({ kind: 'invoke', command: String(command), args: args === undefined ? {} : args }),
    listen,
    window: Object.freeze({
      label: )js";

// Resumes after the label literal inside the window object. defineProperty with only a value
// leaves both globals non-writable and non-configurable, so page code cannot replace them.
constexpr std::string_view kBridgeAfter = R"js(,
      minimize: operation('window.minimize'),
      close: operation('window.close'),
      startDragging: operation('window.start_dragging'),
    }),
  });
  Object.defineProperty(window, '__KIVO_HOST__', { value: host });
  Object.defineProperty(window, '__KIVO_HOST_EMIT__', { value: emit });
})();
)js";

// Scripts and replies are built by appending into one reserved string: g++ 12 at -O3 misjudges
// `"literal" + std::string&&` (a false stringop-overflow inside libstdc++), and appending also
// spares the temporaries.
std::string joined(std::initializer_list<std::string_view> pieces) {
  // Sizes are summed first so reserve makes a single allocation before the pieces are appended.
  std::size_t size = 0;
  for (const std::string_view piece : pieces) size += piece.size();
  std::string text;
  text.reserve(size);
  for (const std::string_view piece : pieces) text.append(piece);
  return text;
}

}  // namespace

std::string bridge_script(std::string_view window_label, std::string_view key) {
  // The key must follow kBridgeBefore and the label kBridgeMiddle, matching where each fragment
  // stops. Wrapping each in a JSON string adds the quotes and escapes, e.g. label main becomes
  // "main".
  return joined({kBridgeBefore, literal(nlohmann::json(std::string(key))), kBridgeMiddle,
                 literal(nlohmann::json(std::string(window_label))), kBridgeAfter});
}

std::string event_script(std::string_view event, const nlohmann::ordered_json& payload) {
  // The && guard makes the script do nothing in a page without the bridge. Event "ready" with
  // payload {"n":1} gives window.__KIVO_HOST_EMIT__ && window.__KIVO_HOST_EMIT__("ready",
  // {"n":1});
  return joined({"window.__KIVO_HOST_EMIT__ && window.__KIVO_HOST_EMIT__(",
                 literal(nlohmann::json(std::string(event))), ", ", literal(payload), ");"});
}

std::string encode_reply(const ReplyBody& body) {
  if (const auto* value = std::get_if<nlohmann::ordered_json>(&body)) {
    // A JSON body becomes "j" plus the compact dump, e.g. {"ok":true} is sent as j{"ok":true}.
    return joined({"j", literal(*value)});
  }
  if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&body)) {
    // g_base64_encode returns a newly allocated string, which GCharPtr frees after it is copied
    // into the reply.
    const GCharPtr text(g_base64_encode(bytes->data(), bytes->size()));
    return joined({"b", text.get()});
  }
  const std::string& sentence = std::get<Error>(body).sentence();
  // The remaining case is the error sentence; bytes that are not UTF-8 are replaced so the reply
  // stays valid text, as literal() does for JSON.
  const GCharPtr valid(g_utf8_make_valid(sentence.data(), static_cast<gssize>(sentence.size())));
  return joined({"e", valid.get()});
}

}  // namespace kivo::platform::linux_host
