#include "xdnd_source.h"

#include <poll.h>

#include <cstring>

// Last: the X11 headers define names such as None and Bool as macros.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace kivo::test_support {

// Display, windows and URI list shared by every call; target stays 0 until enter() names one.
struct XdndSource::State {
  Display* display = nullptr;
  ::Window source = 0;
  ::Window target = 0;
  std::string uri_list;

  // With only_if_exists False, XInternAtom creates a missing atom, so the names used here always
  // get a real atom, never None.
  Atom atom(const char* name) const { return XInternAtom(display, name, False); }

  // Every XDND client message is 32-bit format and carries the source window in data.l[0]. The
  // flush sends it at once instead of leaving it buffered until the next read.
  void send(const char* type, long l1, long l2, long l3, long l4) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.display = display;
    event.xclient.window = target;
    event.xclient.message_type = atom(type);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(source);
    event.xclient.data.l[1] = l1;
    event.xclient.data.l[2] = l2;
    event.xclient.data.l[3] = l3;
    event.xclient.data.l[4] = l4;
    // An empty event mask delivers the message to the client that created the target window.
    XSendEvent(display, target, False, NoEventMask, &event);
    XFlush(display);
  }

  // Answers a conversion of the drag's selection with the URI list, anything else with nothing.
  void answer(const XSelectionRequestEvent& request) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = display;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    // A reply whose property is None tells the requestor the conversion was refused, which is what
    // any selection or target other than the drag's URI list gets.
    reply.xselection.property = None;
    if (request.selection == atom("XdndSelection") && request.target == atom("text/uri-list")) {
      // An old-style request may name no property; the target atom is then used as the property,
      // as the ICCCM allows.
      const Atom property = request.property != None ? request.property : request.target;
      XChangeProperty(display, request.requestor, property, request.target, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(uri_list.data()),
                      static_cast<int>(uri_list.size()));
      reply.xselection.property = property;
    }
    XSendEvent(display, request.requestor, False, NoEventMask, &reply);
    XFlush(display);
  }
};

// If no display opens, the constructor returns with display null: connected() reports false and
// the destructor skips the X calls.
XdndSource::XdndSource(std::string uri_list) : state_(std::make_unique<State>()) {
  state_->uri_list = std::move(uri_list);
  state_->display = XOpenDisplay(nullptr);
  if (state_->display == nullptr) return;
  Display* display = state_->display;
  state_->source = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  // XdndAware holds the highest protocol version the window speaks, as one 32-bit atom-typed
  // value.
  const Atom version = 5;
  XChangeProperty(display, state_->source, state_->atom("XdndAware"), XA_ATOM, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&version), 1);
  XFlush(display);
}

XdndSource::~XdndSource() {
  if (state_->display == nullptr) return;
  XDestroyWindow(state_->display, state_->source);
  XCloseDisplay(state_->display);
}

bool XdndSource::connected() const { return state_->display != nullptr; }

void XdndSource::enter(platform::NativeHandle target) {
  state_->target = static_cast<::Window>(target);
  XSetSelectionOwner(state_->display, state_->atom("XdndSelection"), state_->source, CurrentTime);
  // data.l[1] carries the protocol version in its top byte (5 << 24) with bit 0 clear, which says
  // all offered types are in l[2..4]; only text/uri-list is offered.
  state_->send("XdndEnter", 5L << 24, static_cast<long>(state_->atom("text/uri-list")), 0, 0);
}

bool XdndSource::move(platform::PhysicalPosition root_point) {
  // The root point is packed with x in the high 16 bits and y in the low 16, so (100, 200) gives
  // 100 * 65536 + 200 = 6553800. The source asks for the copy action.
  state_->send("XdndPosition", 0, (static_cast<long>(root_point.x) << 16) | root_point.y,
               CurrentTime, static_cast<long>(state_->atom("XdndActionCopy")));
  return wait_for("XdndStatus", std::chrono::seconds(10));
}

bool XdndSource::drop() {
  state_->send("XdndDrop", 0, CurrentTime, 0, 0);
  return wait_for("XdndFinished", std::chrono::seconds(10));
}

void XdndSource::leave() { state_->send("XdndLeave", 0, 0, 0, 0); }

// Drains every queued event first: SelectionRequests are answered, and client messages of other
// types are dropped. Then it sleeps in poll on the connection for at most 100 ms at a time and
// loops. With 250 ms left, for example, poll waits 100 ms, and the loop checks XPending again
// whatever poll returned.
bool XdndSource::wait_for(const char* type, std::chrono::milliseconds limit) {
  Display* display = state_->display;
  const Atom wanted = state_->atom(type);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    while (XPending(display) > 0) {
      XEvent event{};
      XNextEvent(display, &event);
      if (event.type == SelectionRequest) {
        state_->answer(event.xselectionrequest);
      } else if (event.type == ClientMessage && event.xclient.message_type == wanted) {
        return true;
      }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Checked only after the queue is empty, so a reply that is already queued still counts even
    // when the deadline has passed.
    if (left.count() <= 0) return false;
    pollfd connection{.fd = ConnectionNumber(display), .events = POLLIN, .revents = 0};
    (void)::poll(&connection, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
  }
}

}  // namespace kivo::test_support
