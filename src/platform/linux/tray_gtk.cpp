/*
 * Shows a tray icon with a tooltip and a popup menu through GtkStatusIcon, and tells the handlers
 * whether a tray is there to show it. start fills a shared State, checks GTK and the notification
 * area, and then creates the icon. The icon's signals reach State through a raw pointer, so every
 * callback reads the description and calls the handlers from it. close passes icon removal to the
 * GTK main context and keeps State alive until that call has run; remove_icon disconnects the
 * callbacks before it drops the icon.
 */
#include "platform/linux/tray_gtk.h"

#include <X11/Xlib.h>
#include <gtk/gtk.h>

#include <chrono>
#include <string>
#include <thread>

namespace kivo::platform {

namespace {

// The owner is polled every 25 ms for at most 3 s, which is about 120 lookups before giving up.
constexpr auto tray_look_limit = std::chrono::seconds(3);
constexpr auto tray_look_step = std::chrono::milliseconds(25);

// True when a notification area owns the system tray selection of the default screen within
// the limit; asked on a display connection of its own so that GTK's loop does not run.
bool notification_area_present() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(display));
  const Atom selection = XInternAtom(display, name.c_str(), False);
  const auto deadline = std::chrono::steady_clock::now() + tray_look_limit;
  bool found = false;
  while (!(found = XGetSelectionOwner(display, selection) != None) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(tray_look_step);
  }
  XCloseDisplay(display);
  return found;
}

}  // namespace

struct GtkResidentTray::State {
  TrayDescription description;
  TrayHandlers handlers;
  GtkStatusIcon* icon = nullptr;  // GTK thread only
};

namespace {

// GtkStatusIcon is deprecated in GTK 3 but remains its only tray icon; its calls stay here.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

using State = GtkResidentTray::State;

void on_activate(GtkStatusIcon*, gpointer data) {
  auto* state = static_cast<State*>(data);
  state->handlers.on_request(state->description.activate_request);
}

void on_item(GtkMenuItem* item, gpointer data) {
  auto* state = static_cast<State*>(data);
  // on_popup stored the id as pointer data; only items with a nonzero id carry it.
  const auto id = static_cast<std::uint32_t>(
      GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(item), "kivo-tray-id")));
  state->handlers.on_request(id);
}

gboolean destroy_menu(gpointer menu) {
  gtk_widget_destroy(GTK_WIDGET(menu));
  // Drops the reference taken by g_object_ref_sink in on_popup.
  g_object_unref(menu);
  return G_SOURCE_REMOVE;
}

// The item's activation comes after the menu closes, so the menu goes only afterwards.
void on_menu_closed(GtkMenuShell* menu, gpointer) { g_idle_add(destroy_menu, menu); }

void on_popup(GtkStatusIcon*, guint, guint, gpointer data) {
  auto* state = static_cast<State*>(data);
  GtkWidget* menu = gtk_menu_new();
  // Sinks the floating reference so the menu stays alive until destroy_menu releases it.
  g_object_ref_sink(menu);
  for (const TrayItem& entry : state->description.menu) {
    // An id of 0 marks a separator, which gets no id and no handler.
    GtkWidget* item = entry.id == 0 ? gtk_separator_menu_item_new()
                                    : gtk_menu_item_new_with_label(entry.text.c_str());
    if (entry.id != 0) {
      g_object_set_data(G_OBJECT(item), "kivo-tray-id", GUINT_TO_POINTER(entry.id));
      g_signal_connect(item, "activate", G_CALLBACK(on_item), state);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);
  g_signal_connect(menu, "deactivate", G_CALLBACK(on_menu_closed), nullptr);
  gtk_menu_popup_at_pointer(GTK_MENU(menu), nullptr);
}

void on_embedded(GObject* icon, GParamSpec*, gpointer data) {
  auto* state = static_cast<State*>(data);
  state->handlers.on_presence(gtk_status_icon_is_embedded(GTK_STATUS_ICON(icon)) != FALSE);
}

GtkStatusIcon* new_icon(State& state) {
  GtkStatusIcon* icon = gtk_status_icon_new_from_icon_name("computer");
  gtk_status_icon_set_tooltip_text(icon, state.description.tip.c_str());
  gtk_status_icon_set_title(icon, state.description.tip.c_str());
  // The callbacks get &state as raw data, so State must outlive the icon; remove_icon disconnects
  // them by that same pointer.
  g_signal_connect(icon, "activate", G_CALLBACK(on_activate), &state);
  g_signal_connect(icon, "popup-menu", G_CALLBACK(on_popup), &state);
  g_signal_connect(icon, "notify::embedded", G_CALLBACK(on_embedded), &state);
  return icon;
}

void remove_icon(State& state) {
  if (state.icon == nullptr) return;
  g_signal_handlers_disconnect_by_data(state.icon, &state);
  gtk_status_icon_set_visible(state.icon, FALSE);
  g_object_unref(state.icon);
  state.icon = nullptr;
  state.handlers.on_presence(false);
}

G_GNUC_END_IGNORE_DEPRECATIONS

}  // namespace

GtkResidentTray::GtkResidentTray() : state_(std::make_shared<State>()) {}

GtkResidentTray::~GtkResidentTray() = default;

void GtkResidentTray::start(const TrayDescription& description, TrayHandlers handlers) {
  state_->description = description;
  state_->handlers = std::move(handlers);
  // Without GTK or a notification area no icon is made and icon stays null, so a later close only
  // releases its hold on State.
  if (gtk_init_check(nullptr, nullptr) == FALSE || !notification_area_present()) {
    state_->handlers.on_presence(false);
    return;
  }
  state_->icon = new_icon(*state_);
  state_->handlers.on_presence(true);
}

void GtkResidentTray::close() {
  // The icon belongs to the GTK thread; the state lives until that call has run.
  auto* keep = new std::shared_ptr<State>(state_);
  // A null context means the default main context; the lambda runs there, and the destroy notify
  // deletes the heap copy of the pointer once it has run.
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        remove_icon(**static_cast<std::shared_ptr<State>*>(data));
        return G_SOURCE_REMOVE;
      },
      keep, [](gpointer data) { delete static_cast<std::shared_ptr<State>*>(data); });
}

}  // namespace kivo::platform
