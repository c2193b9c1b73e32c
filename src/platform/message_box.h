// Modal message boxes without an owner window: the program's start-up messages and the box that
// offers to load the interface again. Where no box can be shown (no display), the message goes
// to standard error instead.
#pragma once

#include <string>

namespace kivo::platform {

enum class MessageIcon { information, error };
enum class MessageButtons { ok, retry_cancel };
// What the user chose; `closed` when the box was closed without a button (or could not ask).
enum class MessageAnswer { ok, retry, cancel, closed };

struct MessageBox {
  std::string title;
  std::string text;
  MessageIcon icon = MessageIcon::information;
  MessageButtons buttons = MessageButtons::ok;
};

class MessageBoxes {
 public:
  virtual ~MessageBoxes() = default;
  // Shows the box and returns once the user has answered. May be called from any thread; it
  // never holds up the user-interface thread's event loop.
  virtual MessageAnswer show(const MessageBox& box) = 0;
};

}  // namespace kivo::platform
