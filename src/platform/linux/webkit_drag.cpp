/*
 * Turns GTK 3 drag signals on a web view into DragEvents, but only for drags that offer
 * text/uri-list. A new drag seen on motion is kept in current_ and its URI list is requested at
 * once; the enter event goes out only when that data arrives, and over events wait until then. A
 * drop requests the data again and sends the drop event after finishing the GTK drag. Leaves are
 * deferred to an idle callback, which a following motion or drop cancels, because GTK announces a
 * leave before each drop.
 */
#include "platform/linux/webkit_drag.h"

namespace kivo::platform::linux_host {
namespace {

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

bool is_file_drag(GdkDragContext* context) {
  // The targets are atoms stored in list pointers; one text/uri-list target is enough to count as
  // a file drag.
  for (GList* item = gdk_drag_context_list_targets(context); item != nullptr; item = item->next) {
    if (GDK_POINTER_TO_ATOM(item->data) == uri_list_atom()) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::vector<std::filesystem::path> paths_of_uris(const char* const* uris) {
  std::vector<std::filesystem::path> paths;
  for (; uris != nullptr && *uris != nullptr; ++uris) {
    const GCharPtr file(g_filename_from_uri(*uris, nullptr, nullptr));
    if (file != nullptr) {
      paths.emplace_back(file.get());
    }
  }
  return paths;
}

DragTracker::DragTracker(GtkWidget* view, Deliver deliver)
    : view_(view), deliver_(std::move(deliver)) {
  g_signal_connect(view_, "drag-motion", G_CALLBACK(on_motion), this);
  g_signal_connect(view_, "drag-drop", G_CALLBACK(on_drop), this);
  g_signal_connect(view_, "drag-data-received", G_CALLBACK(on_data), this);
  g_signal_connect(view_, "drag-leave", G_CALLBACK(on_leave), this);
}

DragTracker::~DragTracker() {
  // The idle source carries this as its data, so it is removed first; otherwise on_leave_settled
  // could run on a freed tracker.
  cancel_pending_leave();
  g_signal_handlers_disconnect_by_data(view_, this);
}

PhysicalPosition DragTracker::physical(gint x, gint y) const {
  // GTK reports logical pixels; scaling by the integer factor gives physical ones, e.g. (10, 20)
  // at scale 2 becomes (20, 40).
  const int scale = gtk_widget_get_scale_factor(view_);
  return {x * scale, y * scale};
}

void DragTracker::cancel_pending_leave() {
  if (leave_source_ != 0) {
    g_source_remove(leave_source_);
    leave_source_ = 0;
  }
}

void DragTracker::request_paths(GdkDragContext* context, guint time, Waiting waiting) {
  // waiting_ is set before the request so on_data knows whether the arriving list completes an
  // enter or a drop.
  waiting_ = waiting;
  gtk_drag_get_data(view_, context, uri_list_atom(), time);
}

gboolean DragTracker::on_motion(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time,
                                gpointer data) noexcept {
  auto& self = *static_cast<DragTracker*>(data);
  // The drag already tracked passes without another target scan; other non-file drags return FALSE
  // and stay with the web view.
  if (context != self.current_.get() && !is_file_drag(context)) {
    return FALSE;
  }
  self.cancel_pending_leave();
  self.position_ = self.physical(x, y);
  if (context != self.current_.get()) {
    self.current_ = add_ref(context);
    self.request_paths(context, time, Waiting::kEnter);
  } else if (self.waiting_ == Waiting::kNothing) {
    self.deliver_(DragEvent{.kind = DragEventKind::kOver, .position = self.position_, .paths = {}});
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

gboolean DragTracker::on_drop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time,
                              gpointer data) noexcept {
  auto& self = *static_cast<DragTracker*>(data);
  if (context != self.current_.get() && !is_file_drag(context)) {
    return FALSE;
  }
  // GTK announces a leave just before every drop; the drop cancels it.
  self.cancel_pending_leave();
  // Taken again so a drop that arrives without a prior motion still matches current_ when its data
  // comes in.
  self.current_ = add_ref(context);
  self.position_ = self.physical(x, y);
  self.request_paths(context, time, Waiting::kDrop);
  return TRUE;
}

void DragTracker::on_data(GtkWidget* widget, GdkDragContext* context, gint, gint,
                          GtkSelectionData* selection, guint, guint time, gpointer data) noexcept {
  auto& self = *static_cast<DragTracker*>(data);
  if (context != self.current_.get() || self.waiting_ == Waiting::kNothing) {
    return;
  }
  // Stopping the emission keeps the web view's own handler from receiving the file list.
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  gchar** uris = gtk_selection_data_get_uris(selection);
  auto paths = paths_of_uris(uris);
  g_strfreev(uris);
  // Clearing waiting_ makes the guard above ignore any second delivery for the same request.
  const Waiting waiting = std::exchange(self.waiting_, Waiting::kNothing);
  if (waiting == Waiting::kEnter) {
    self.deliver_(DragEvent{.kind = DragEventKind::kEnter, .position = self.position_,
                            .paths = std::move(paths)});
    return;
  }
  self.current_.reset();
  // The drop ends the drag: current_ is cleared, then GTK is told it succeeded without deleting
  // the source data.
  gtk_drag_finish(context, TRUE, FALSE, time);
  self.deliver_(DragEvent{.kind = DragEventKind::kDrop, .position = self.position_,
                          .paths = std::move(paths)});
}

void DragTracker::on_leave(GtkWidget* widget, GdkDragContext* context, guint,
                           gpointer data) noexcept {
  auto& self = *static_cast<DragTracker*>(data);
  if (context != self.current_.get()) {
    return;
  }
  // Stops the web view's own leave handling; any leave already scheduled is replaced.
  g_signal_stop_emission_by_name(widget, "drag-leave");
  self.cancel_pending_leave();
  self.leave_source_ = g_idle_add(on_leave_settled, &self);
}

gboolean DragTracker::on_leave_settled(gpointer data) noexcept {
  auto& self = *static_cast<DragTracker*>(data);
  // Zeroed first because returning G_SOURCE_REMOVE ends the source; resetting waiting_ abandons
  // any data request still pending.
  self.leave_source_ = 0;
  self.current_.reset();
  self.waiting_ = Waiting::kNothing;
  self.deliver_(DragEvent{.kind = DragEventKind::kLeave, .position = self.position_, .paths = {}});
  return G_SOURCE_REMOVE;
}

}  // namespace kivo::platform::linux_host
