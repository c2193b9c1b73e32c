#include "platform/linux/message_box_gtk.h"

#include <gtk/gtk.h>

#include <future>
#include <memory>

namespace kivo::platform {
namespace {

// GTK belongs to the first thread that initialises it; the web-view host does the same test.
bool gtk_ready() {
  static const bool ready = gtk_init_check(nullptr, nullptr) != FALSE;
  return ready;
}

MessageAnswer answer_of(gint response) {
  switch (response) {
    case GTK_RESPONSE_OK:
      return MessageAnswer::ok;
    case GTK_RESPONSE_ACCEPT:
      return MessageAnswer::retry;
    case GTK_RESPONSE_CANCEL:
      return MessageAnswer::cancel;
    default:
      return MessageAnswer::closed;
  }
}

// Runs the dialog to its answer in a nested loop of the calling (GTK) thread.
MessageAnswer run_dialog(const MessageBox& box) {
  const GtkMessageType type =
      box.icon == MessageIcon::error ? GTK_MESSAGE_ERROR : GTK_MESSAGE_INFO;
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE,
                                             "%s", box.text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), box.title.c_str());
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  if (box.buttons == MessageButtons::retry_cancel) {
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), "Tentar novamente", GTK_RESPONSE_ACCEPT,
                           "Cancelar", GTK_RESPONSE_CANCEL, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  } else {
    gtk_dialog_add_button(GTK_DIALOG(dialog), "OK", GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  }
  const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  while (gtk_events_pending() != FALSE) gtk_main_iteration();
  return answer_of(response);
}

struct Handover {
  const MessageBox* box;
  std::promise<MessageAnswer> answer;
};

gboolean run_handed_over(gpointer data) noexcept {
  auto* handover = static_cast<Handover*>(data);
  handover->answer.set_value(run_dialog(*handover->box));
  return G_SOURCE_REMOVE;
}

}  // namespace

GtkMessageBoxes::GtkMessageBoxes(std::ostream& fallback) : fallback_(fallback) {}

MessageAnswer GtkMessageBoxes::show(const MessageBox& box) {
  if (g_main_context_acquire(nullptr) != FALSE) {
    // No event loop runs on another thread: this thread shows the box itself.
    MessageAnswer answer = MessageAnswer::closed;
    if (gtk_ready()) {
      answer = run_dialog(box);
    } else {
      fallback_ << box.title << ": " << box.text << '\n';
      fallback_.flush();
    }
    g_main_context_release(nullptr);
    return answer;
  }
  // The user-interface thread runs the loop (so GTK is ready there): it shows the box.
  Handover handover{&box, {}};
  auto answer = handover.answer.get_future();
  g_main_context_invoke(nullptr, run_handed_over, &handover);
  return answer.get();
}

}  // namespace kivo::platform
