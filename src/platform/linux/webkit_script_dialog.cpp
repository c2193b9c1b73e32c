/*
 * Replaces WebKit's script dialogs with a GTK message box whose signal data is a heap OpenDialog
 * holding a reference to the WebKit dialog. The response handler answers and destroys the box; the
 * destroy handler answers as cancelled if no answer was given, then drops the reference and frees
 * the state. Either way webkit_script_dialog_close is reached once.
 */
#include "platform/linux/webkit_script_dialog.h"

namespace kivo::platform::linux_host {
namespace {

constexpr const char* kCancelLabel = "Cancelar";
constexpr const char* kOkLabel = "OK";

// One open box. The page's dialog is answered exactly once: by the box's answer, or as cancelled
// when the box goes away unanswered (its window was destroyed).
struct OpenDialog {
  WebKitScriptDialog* script;
  GtkEntry* entry = nullptr;  // prompts only
  bool answered = false;
};

void answer(OpenDialog& open, bool accepted) {
  // on_response answers and then triggers on_box_destroyed, which answers again; this flag makes
  // the second call return.
  if (open.answered) return;
  open.answered = true;
  switch (webkit_script_dialog_get_dialog_type(open.script)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(open.script, accepted ? TRUE : FALSE);
      break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      // Left unset, the prompt answers null, as a cancelled one does.
      if (accepted && open.entry != nullptr) {
        webkit_script_dialog_prompt_set_text(open.script, gtk_entry_get_text(open.entry));
      }
      break;
    case WEBKIT_SCRIPT_DIALOG_ALERT:
    default:
      break;
  }
  // Closing lets the page's waiting script continue; it runs for every type, alerts included.
  webkit_script_dialog_close(open.script);
}

void on_response(GtkDialog* box, gint response, gpointer data) noexcept {
  answer(*static_cast<OpenDialog*>(data), response == GTK_RESPONSE_OK);
  // Destroying fires on_box_destroyed, which deletes the OpenDialog, so data must not be used
  // after this line.
  gtk_widget_destroy(GTK_WIDGET(box));
}

void on_box_destroyed(GtkWidget*, gpointer data) noexcept {
  auto* open = static_cast<OpenDialog*>(data);
  answer(*open, false);
  // Releases the reference taken in show_script_dialog.
  webkit_script_dialog_unref(open->script);
  delete open;
}

}  // namespace

gboolean show_script_dialog(GtkWindow* parent, WebKitScriptDialog* dialog) {
  const auto type = webkit_script_dialog_get_dialog_type(dialog);
  GtkWidget* box = gtk_message_dialog_new(
      parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
      GTK_BUTTONS_NONE, "%s", webkit_script_dialog_get_message(dialog));
  const char* title = parent != nullptr ? gtk_window_get_title(parent) : nullptr;
  // Without a parent title the box gets an empty one.
  gtk_window_set_title(GTK_WINDOW(box), title != nullptr ? title : "");
  gtk_window_set_resizable(GTK_WINDOW(box), FALSE);
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT) {
    gtk_dialog_add_button(GTK_DIALOG(box), kCancelLabel, GTK_RESPONSE_CANCEL);
  }
  gtk_dialog_add_button(GTK_DIALOG(box), kOkLabel, GTK_RESPONSE_OK);

  // The reference keeps the dialog alive after this function returns, while the page waits for the
  // box.
  auto* open = new OpenDialog{.script = webkit_script_dialog_ref(dialog)};
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    GtkWidget* entry = gtk_entry_new();
    // The entry starts with the page's default text, and Enter in it triggers the default
    // response, OK.
    gtk_entry_set_text(GTK_ENTRY(entry), webkit_script_dialog_prompt_get_default_text(dialog));
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
    gtk_box_pack_end(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(box))), entry,
                     FALSE, FALSE, 0);
    open->entry = GTK_ENTRY(entry);
  }
  g_signal_connect(box, "response", G_CALLBACK(on_response), open);
  // Destroy also covers the box going with its parent window, so an unanswered dialog is still
  // answered as cancelled.
  g_signal_connect(box, "destroy", G_CALLBACK(on_box_destroyed), open);
  gtk_widget_show_all(box);
  return TRUE;
}

}  // namespace kivo::platform::linux_host
