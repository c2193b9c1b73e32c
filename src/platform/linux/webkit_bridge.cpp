#include "platform/linux/webkit_bridge.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/host_support.h"
#include "platform/linux/webkit_app.h"
#include "platform/linux/webkit_bridge_script.h"
#include "platform/linux/webkit_gobject.h"
#include "platform/linux/webkit_scheme.h"
#include "platform/linux/webkit_window.h"

namespace kivo::platform::linux_host {
namespace {

// The WebKit side of one pending reply. Its references may only be released on the UI thread;
// once the event loop is gone they are left to the end of the process instead.
class PendingAnswer {
 public:
  PendingAnswer(std::shared_ptr<UiInbox> inbox, WebKitScriptMessageReply* reply,
                JSCContext* context)
      : inbox_(std::move(inbox)),
        reply_(webkit_script_message_reply_ref(reply)),
        context_(static_cast<JSCContext*>(g_object_ref(context))) {}

  ~PendingAnswer() {
    if (inbox_->on_ui_thread()) {
      webkit_script_message_reply_unref(reply_);
      g_object_unref(context_);
    }
  }

  PendingAnswer(const PendingAnswer&) = delete;
  PendingAnswer& operator=(const PendingAnswer&) = delete;

  void send(const std::string& text) {
    GBytes* bytes = g_bytes_new(text.data(), text.size());
    JSCValue* value = jsc_value_new_string_from_bytes(context_, bytes);
    g_bytes_unref(bytes);
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
  }

  const std::shared_ptr<UiInbox>& inbox_handle() const { return inbox_; }

 private:
  std::shared_ptr<UiInbox> inbox_;
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

Reply reply_to_page(const std::shared_ptr<UiInbox>& inbox, WebKitScriptMessageReply* reply,
                    JSCValue* message) {
  auto pending = std::make_shared<PendingAnswer>(inbox, reply, jsc_value_get_context(message));
  // The sink hands its only reference to the task that answers on the UI thread, so the last
  // reference goes there too.
  return Reply([pending](ReplyBody body) mutable {
    const auto target = pending->inbox_handle();
    auto deliver = [pending = std::move(pending), text = encode_reply(body)] {
      pending->send(text);
    };
    if (target->on_ui_thread() && target->is_open()) {
      deliver();
    } else {
      target->post(std::move(deliver));
    }
  });
}

std::optional<nlohmann::json> read_message(JSCValue* message) {
  if (!jsc_value_is_object(message)) {
    return std::nullopt;
  }
  const GSecretCharPtr text(jsc_value_to_json(message, 0));
  if (text == nullptr) {
    return std::nullopt;
  }
  auto parsed = nlohmann::json::parse(text.get(), nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) {
    return std::nullopt;
  }
  return parsed;
}

void run_command(WebKitWindow& window, nlohmann::json& message, Reply reply) {
  auto command = message.find("command");
  auto args = message.find("args");
  if (command == message.end() || !command->is_string()) {
    reply.error(Error(std::string(kMalformedCallSentence)));
    return;
  }
  nlohmann::json arguments = nlohmann::json::object();
  if (args != message.end()) {
    if (!args->is_object()) {
      reply.error(Error(std::string(kMalformedCallSentence)));
      return;
    }
    arguments = std::move(*args);
  }
  Invocation call{.command = command->get<std::string>(),
                  .args = std::move(arguments),
                  .window = window.shared_from_this(),
                  .reply = std::move(reply)};
  deliver_invocation(window.app().hooks(), call);
}

void run_host_operation(WebKitWindow& window, const nlohmann::json& message, Reply reply) {
  auto op = message.find("op");
  if (op == message.end() || !op->is_string()) {
    reply.error(Error(std::string(kMalformedCallSentence)));
    return;
  }
  const auto name = op->get<std::string>();
  if (!operation_allowed(window.app().config(), window.label(), name)) {
    reply.error(Error(std::string(kOperationRefusedSentence)));
    return;
  }
  if (name == host_op::kEventListen || name == host_op::kEventUnlisten) {
    // Listeners live in the page; the host only decides whether the page may have them.
    reply.json(nullptr);
  } else if (name == host_op::kWindowMinimize) {
    window.minimize_now();
    reply.json(nullptr);
  } else if (name == host_op::kWindowStartDragging) {
    window.start_dragging_now();
    reply.json(nullptr);
  } else if (name == host_op::kWindowClose) {
    // Answered first: the close request may destroy the page that asked.
    reply.json(nullptr);
    window.close_request_now();
  } else {
    reply.error(Error(std::string(kOperationRefusedSentence)));
  }
}

}  // namespace

void handle_page_message(WebKitWindow& window, JSCValue* message,
                         WebKitScriptMessageReply* webkit_reply) {
  Reply reply = reply_to_page(window.app().inbox(), webkit_reply, message);
  // Only documents of the program's own scheme may reach the program.
  if (!window.alive() || !is_program_document(window.current_uri())) {
    reply.error(Error(std::string(kForeignPageSentence)));
    return;
  }
  auto parsed = read_message(message);
  if (!parsed) {
    reply.error(Error(std::string(kMalformedCallSentence)));
    return;
  }
  // A frame inside the page reaches the channel too; only the window's own bridge has the key.
  const auto key = parsed->find("key");
  if (key == parsed->end() || !key->is_string() ||
      key->get_ref<const std::string&>() != window.bridge_key()) {
    reply.error(Error(std::string(kForeignPageSentence)));
    return;
  }
  const auto kind = parsed->find("kind");
  if (kind != parsed->end() && *kind == "invoke") {
    run_command(window, *parsed, std::move(reply));
  } else if (kind != parsed->end() && *kind == "op") {
    run_host_operation(window, *parsed, std::move(reply));
  } else {
    reply.error(Error(std::string(kMalformedCallSentence)));
  }
}

}  // namespace kivo::platform::linux_host
