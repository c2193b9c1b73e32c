// Message boxes on Linux: GTK dialogs. A thread that may use GTK (no event loop runs elsewhere)
// shows the dialog itself with a nested loop; any other thread hands it to the thread that runs
// the event loop and waits for the answer there, so that loop keeps running meanwhile. Without
// a display the box is written to standard error as "<title>: <text>" and answers `closed`.
#pragma once

#include <ostream>

#include "platform/message_box.h"

namespace kivo::platform {

class GtkMessageBoxes final : public MessageBoxes {
 public:
  explicit GtkMessageBoxes(std::ostream& fallback);

  MessageAnswer show(const MessageBox& box) override;

 private:
  std::ostream& fallback_;
};

}  // namespace kivo::platform
