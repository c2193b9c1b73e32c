// A small drag source of another X client, speaking the XDND protocol (version 5) to a target
// window: it enters with text/uri-list, moves over points, drops, and hands the URI list to every
// conversion of the XdndSelection the target asks for meanwhile.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "platform/host.h"

namespace kivo::test_support {

class XdndSource {
 public:
  // uri_list: the text/uri-list body ("file:///tmp/a%20b\r\n").
  explicit XdndSource(std::string uri_list);
  ~XdndSource();
  XdndSource(const XdndSource&) = delete;
  XdndSource& operator=(const XdndSource&) = delete;

  bool connected() const;
  // XdndEnter to the top-level window `target`.
  void enter(platform::NativeHandle target);
  // XdndPosition at a point of the root window; true once the target answered with XdndStatus.
  bool move(platform::PhysicalPosition root_point);
  // XdndDrop; true once the target answered with XdndFinished.
  bool drop();
  // XdndLeave.
  void leave();

 private:
  struct State;
  // Handles events until the client message `type` arrives or the time is out.
  bool wait_for(const char* type, std::chrono::milliseconds limit);

  std::unique_ptr<State> state_;
};

}  // namespace kivo::test_support
