// File drags over a web view become the host's own drag events instead of reaching the page.
// Other drags (text or elements within the page) are left to the web view.
#pragma once

#include <filesystem>
#include <functional>
#include <vector>

#include <gtk/gtk.h>

#include "platform/host.h"
#include "platform/linux/webkit_gobject.h"

namespace kivo::platform::linux_host {

class DragTracker {
 public:
  using Deliver = std::function<void(const DragEvent&)>;

  // Connects to the view's drag signals; `deliver` is called on the UI thread.
  DragTracker(GtkWidget* view, Deliver deliver);
  ~DragTracker();
  DragTracker(const DragTracker&) = delete;
  DragTracker& operator=(const DragTracker&) = delete;

 private:
  enum class Waiting { kNothing, kEnter, kDrop };

  static gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                            guint time, gpointer self) noexcept;
  static gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                          gpointer self) noexcept;
  static void on_data(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                      GtkSelectionData* selection, guint info, guint time, gpointer self) noexcept;
  static void on_leave(GtkWidget* widget, GdkDragContext* context, guint time,
                       gpointer self) noexcept;
  static gboolean on_leave_settled(gpointer self) noexcept;

  PhysicalPosition physical(gint x, gint y) const;
  void cancel_pending_leave();
  void request_paths(GdkDragContext* context, guint time, Waiting waiting);

  GtkWidget* view_;
  Deliver deliver_;
  GObjectPtr<GdkDragContext> current_;  // the file drag in progress
  Waiting waiting_ = Waiting::kNothing;
  PhysicalPosition position_;
  guint leave_source_ = 0;
};

// The local files named by a text/uri-list selection; other addresses are left out.
std::vector<std::filesystem::path> paths_of_uris(const char* const* uris);

}  // namespace kivo::platform::linux_host
