// The web view's script dialogs, answered by the host: a modal box of the program with the
// window's title, the page's text and Portuguese buttons; Escape cancels.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtk/gtk.h>

#include "host_harness.h"

namespace kivo::test_support {
namespace {

using platform::WindowPtr;

// What a box showed.
struct SeenBox {
  std::string title;
  std::string text;
  std::vector<std::string> buttons;
  bool modal = false;
  // describe() sets this when the box is transient for a window whose title equals the box's own
  // title.
  bool over_the_window = false;
  // The defaulted equality lets EXPECT_EQ compare whole lists of boxes field by field.
  bool operator==(const SeenBox&) const = default;
};

// gtest finds PrintTo by argument-dependent lookup, so a failed comparison prints boxes in this
// form and not as raw bytes.
void PrintTo(const SeenBox& box, std::ostream* out) {
  *out << "{\"" << box.title << "\", \"" << box.text << "\", [";
  for (const auto& button : box.buttons) *out << " " << button;
  *out << " ], modal " << box.modal << ", over the window " << box.over_the_window << "}";
}

enum class Action { kEscape, kOk };

// Scans every top-level window and keeps the last visible message dialog in list order. Returns
// null while no box is shown. Only the list is freed; the windows in it are not owned by it.
GtkWidget* open_box() {
  GtkWidget* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr; item = item->next) {
    auto* widget = GTK_WIDGET(item->data);
    if (GTK_IS_MESSAGE_DIALOG(widget) && gtk_widget_get_visible(widget)) found = widget;
  }
  g_list_free(windows);
  return found;
}

SeenBox describe(GtkWidget* box) {
  SeenBox seen;
  // The title can be null, and building a std::string from null is undefined, hence the empty
  // fallback.
  seen.title = gtk_window_get_title(GTK_WINDOW(box)) != nullptr ? gtk_window_get_title(GTK_WINDOW(box)) : "";
  gchar* text = nullptr;
  // g_object_get hands back a newly allocated copy of the text, which is freed once it has been
  // copied.
  g_object_get(box, "text", &text, nullptr);
  seen.text = text != nullptr ? text : "";
  g_free(text);
  // Buttons are looked up by response, cancel first. A confirm or prompt gives {"Cancelar", "OK"};
  // an alert has no cancel button and gives {"OK"}.
  for (const auto response : {GTK_RESPONSE_CANCEL, GTK_RESPONSE_OK}) {
    GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(box), response);
    if (button != nullptr) seen.buttons.emplace_back(gtk_button_get_label(GTK_BUTTON(button)));
  }
  seen.modal = gtk_window_get_modal(GTK_WINDOW(box)) != FALSE;
  GtkWindow* parent = gtk_window_get_transient_for(GTK_WINDOW(box));
  seen.over_the_window = parent != nullptr && gtk_window_get_title(parent) != nullptr &&
                         std::string(gtk_window_get_title(parent)) == seen.title;
  return seen;
}

// A press of Escape as the keyboard delivers it to the box.
void press_escape(GtkWidget* box) {
  GdkDisplay* display = gtk_widget_get_display(box);
  GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
  // The event holds a reference on its window, which gdk_event_free releases; hence the
  // g_object_ref.
  event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(box)));
  event->key.send_event = TRUE;
  event->key.time = GDK_CURRENT_TIME;
  event->key.keyval = GDK_KEY_Escape;
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  // The keycode comes from the keymap's first entry for Escape, so the event matches a real key
  // press. If there is no entry, it stays 0.
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), GDK_KEY_Escape, &keys,
                                        &count) && count > 0) {
    event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
  }
  g_free(keys);
  gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
  // Dispatched synchronously on the UI thread, so the box has already handled Escape when this
  // returns.
  gtk_main_do_event(event);
  gdk_event_free(event);
}

// Clicking OK answers the dialog with GTK_RESPONSE_OK. A box without that button is left alone.
void press_ok(GtkWidget* box) {
  GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  if (button != nullptr) gtk_button_clicked(GTK_BUTTON(button));
}

// Waits on the UI thread for the next box, describes it and acts on it.
std::optional<SeenBox> answer_next_box(platform::App& app, Action action) {
  // Up to 3000 tries, 20 ms apart. Each try posts a task to the UI thread, because GTK widgets are
  // touched only there, and then blocks on the future until that task has run.
  for (int attempt = 0; attempt < 3000; ++attempt) {
    std::promise<std::optional<SeenBox>> result;
    auto seen = result.get_future();
    const auto posted = app.run_on_ui([&result, action] {
      GtkWidget* box = open_box();
      if (box == nullptr) {
        result.set_value(std::nullopt);
        return;
      }
      // The box is described before the key or click answers it, since answering may close it.
      auto described = describe(box);
      if (action == Action::kEscape) {
        press_escape(box);
      } else {
        press_ok(box);
      }
      result.set_value(std::move(described));
    });
    // When run_on_ui refuses the task, the UI thread takes no more work, so no box can come; the
    // wait ends at once.
    if (!posted) return std::nullopt;
    if (auto box = seen.get()) return box;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

// The first confirm is cancelled with Escape, so escaped is false. The second is accepted. The
// alert is closed with OK. The prompt's OK keeps its default "Bancada 1".
TEST(ScriptDialog, ThePageAsksThroughTheProgramsOwnBoxInPortugueseAndEscapeCancels) {
  HostHarness harness;
  harness.serve_page("ask", R"js(
    const host = window.__KIVO_HOST__;
    (async () => {
      await host.invoke('ready');
      const escaped = confirm('Sair da conta encerra o atendimento atual. Continuar?');
      const accepted = confirm('Continuar?');
      alert('Atendimento encerrado.');
      const named = prompt('Nome do computador', 'Bancada 1');
      await host.invoke('report', { escaped, accepted, named });
    })();
  )js");
  std::vector<SeenBox> boxes;
  std::jthread answering;
  // The page answers the ready reply by opening its first confirm, which blocks the page until
  // answered. So the answering runs on its own thread and waits for each box in turn.
  harness.on("ready", [&](platform::Invocation& call) {
    call.reply.json(nullptr);
    answering = std::jthread([&] {
      for (const auto action : {Action::kEscape, Action::kOk, Action::kOk, Action::kOk}) {
        auto box = answer_next_box(harness.app(), action);
        if (!box) {
          ADD_FAILURE() << "no box came up";
          // Ending with code 1 makes run() return non-zero at once, instead of waiting out the
          // guard period.
          harness.app().exit(1);
          return;
        }
        boxes.push_back(std::move(*box));
      }
    });
    return true;
  });
  auto config = harness.config("ask.html");
  // Every expected box must show this title and sit over the window that carries it.
  config.windows.front().title = "Vimbo Técnico";
  EXPECT_EQ(harness.run(std::move(config)), 0);
  // Assigning an empty jthread joins the answering thread, so every push to boxes is done before
  // boxes is read.
  answering = {};

  const std::vector<std::string> question{"Cancelar", "OK"};
  EXPECT_EQ(boxes, (std::vector<SeenBox>{
                       {"Vimbo Técnico", "Sair da conta encerra o atendimento atual. Continuar?",
                        question, true, true},
                       {"Vimbo Técnico", "Continuar?", question, true, true},
                       {"Vimbo Técnico", "Atendimento encerrado.", {"OK"}, true, true},
                       {"Vimbo Técnico", "Nome do computador", question, true, true},
                   }));
  EXPECT_EQ(harness.report(),
            nlohmann::json({{"escaped", false}, {"accepted", true}, {"named", "Bancada 1"}}));
}

}  // namespace
}  // namespace kivo::test_support
