#include "platform/linux/x11_screen_capture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xfixes.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstddef>
#include <new>

#include "platform/linux/x11_connection.h"

namespace kivo::platform {
namespace {

// The thread's shared-memory picture, kept from grab to grab while the size stays the same, so
// that a frame costs no new segment. Dropped for good on the thread when the server cannot
// share memory with us (another host, another IPC namespace).
class SharedImage {
 public:
  ~SharedImage() { release(); }

  // The picture for a w × h grab on the display, or null when shared memory is not usable.
  XImage* image_for(Display* display, unsigned width, unsigned height) {
    if (unusable_) {
      return nullptr;
    }
    if (image_ != nullptr && display_ == display && image_->width == static_cast<int>(width) &&
        image_->height == static_cast<int>(height)) {
      return image_;
    }
    release();
    if (!XShmQueryExtension(display) || !create(display, width, height)) {
      release();
      unusable_ = true;
      return nullptr;
    }
    return image_;
  }

 private:
  bool create(Display* display, unsigned width, unsigned height) {
    display_ = display;
    const int screen = DefaultScreen(display);
    image_ = XShmCreateImage(display, DefaultVisual(display, screen),
                             static_cast<unsigned>(DefaultDepth(display, screen)), ZPixmap,
                             nullptr, &info_, width, height);
    if (image_ == nullptr) {
      return false;
    }
    const auto bytes = static_cast<std::size_t>(image_->bytes_per_line) * height;
    info_.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (info_.shmid < 0) {
      return false;
    }
    void* address = shmat(info_.shmid, nullptr, 0);
    // Marked for removal at once: it disappears when the server and we have both let go,
    // whatever way this process ends.
    shmctl(info_.shmid, IPC_RMID, nullptr);
    if (address == reinterpret_cast<void*>(-1)) {
      info_.shmid = -1;
      return false;
    }
    info_.shmaddr = static_cast<char*>(address);
    image_->data = info_.shmaddr;
    info_.readOnly = False;
    x11::ErrorTrap trap(display);
    XShmAttach(display, &info_);
    attached_ = !trap.failed();
    return attached_;
  }

  void release() {
    if (attached_) {
      x11::ErrorTrap trap(display_);
      XShmDetach(display_, &info_);
      trap.failed();
      attached_ = false;
    }
    if (image_ != nullptr) {
      image_->data = nullptr;  // the segment is not Xlib's to free
      XDestroyImage(image_);
      image_ = nullptr;
    }
    if (info_.shmaddr != nullptr) {
      shmdt(info_.shmaddr);
      info_.shmaddr = nullptr;
    }
    info_.shmid = -1;
  }

  Display* display_ = nullptr;
  XImage* image_ = nullptr;
  XShmSegmentInfo info_{};
  bool attached_ = false;
  bool unusable_ = false;
};

// Made after the thread's connection, so it goes before it when the thread ends.
SharedImage& thread_shared_image() {
  thread_local SharedImage image;
  return image;
}

std::optional<PixelFormat> format_of(const XImage& image) {
  if (image.bits_per_pixel % 8 != 0 || image.bits_per_pixel < 8 || image.bits_per_pixel > 32) {
    return std::nullopt;
  }
  return PixelFormat{static_cast<std::uint8_t>(image.bits_per_pixel / 8),
                     image.byte_order == MSBFirst, static_cast<std::uint32_t>(image.red_mask),
                     static_cast<std::uint32_t>(image.green_mask),
                     static_cast<std::uint32_t>(image.blue_mask)};
}

PixelView view_of(const XImage& image, const PixelFormat& format) {
  return PixelView{reinterpret_cast<std::uint8_t*>(image.data),
                   static_cast<std::uint32_t>(image.width),
                   static_cast<std::uint32_t>(image.height),
                   static_cast<std::size_t>(image.bytes_per_line), format};
}

// A grab into the thread's shared picture: valid until the thread grabs again.
class SharedGrab final : public ScreenGrab {
 public:
  explicit SharedGrab(PixelView view) : view_(view) {}
  PixelView pixels() const override { return view_; }

 private:
  PixelView view_;
};

// A grab the server sent in its reply, owned by Xlib's image.
class OwnedGrab final : public ScreenGrab {
 public:
  OwnedGrab(XImage* image, PixelFormat format) : image_(image), format_(format) {}
  ~OwnedGrab() override { XDestroyImage(image_); }
  OwnedGrab(const OwnedGrab&) = delete;
  OwnedGrab& operator=(const OwnedGrab&) = delete;
  PixelView pixels() const override { return view_of(*image_, format_); }

 private:
  XImage* image_;
  PixelFormat format_;
};

class OpenDisplayDesktop final : public InputDesktop {
 public:
  std::optional<std::string> name() const override { return "Default"; }
};

}  // namespace

std::optional<VirtualScreen> X11ScreenCapture::virtual_screen() {
  Display* display = x11::thread_display();
  if (display == nullptr) {
    return std::nullopt;
  }
  auto size = x11::root_size(display);
  if (!size) {
    return std::nullopt;
  }
  return VirtualScreen{0, 0, static_cast<std::int32_t>(size->width),
                       static_cast<std::int32_t>(size->height)};
}

std::expected<std::unique_ptr<ScreenGrab>, GrabFault> X11ScreenCapture::grab(
    const VirtualScreen& area) {
  Display* display = x11::thread_display();
  if (display == nullptr) {
    return std::unexpected(GrabFault::display_unavailable);
  }
  if (area.width <= 0 || area.height <= 0) {
    return std::unexpected(GrabFault::copy_failed);
  }
  const auto width = static_cast<unsigned>(area.width);
  const auto height = static_cast<unsigned>(area.height);
  const Window root = DefaultRootWindow(display);
  try {
    if (XImage* shared = thread_shared_image().image_for(display, width, height)) {
      auto format = format_of(*shared);
      x11::ErrorTrap trap(display);
      const Bool copied = XShmGetImage(display, root, shared, area.x, area.y, AllPlanes);
      if (!copied || trap.failed() || !format) {
        return std::unexpected(GrabFault::copy_failed);
      }
      return std::make_unique<SharedGrab>(view_of(*shared, *format));
    }
    x11::ErrorTrap trap(display);
    XImage* image = XGetImage(display, root, area.x, area.y, width, height, AllPlanes, ZPixmap);
    if (trap.failed() || image == nullptr) {
      if (image != nullptr) {
        XDestroyImage(image);
      }
      return std::unexpected(GrabFault::copy_failed);
    }
    auto format = format_of(*image);
    if (!format) {
      XDestroyImage(image);
      return std::unexpected(GrabFault::copy_failed);
    }
    return std::make_unique<OwnedGrab>(image, *format);
  } catch (const std::bad_alloc&) {
    return std::unexpected(GrabFault::no_frame_memory);
  }
}

std::optional<CursorImage> X11ScreenCapture::cursor() {
  Display* display = x11::thread_display();
  int event_base = 0;
  int error_base = 0;
  if (display == nullptr || !XFixesQueryExtension(display, &event_base, &error_base)) {
    return std::nullopt;
  }
  x11::ErrorTrap trap(display);
  XFixesCursorImage* image = XFixesGetCursorImage(display);
  if (trap.failed() || image == nullptr) {
    if (image != nullptr) {
      XFree(image);
    }
    return std::nullopt;
  }
  CursorImage cursor;
  cursor.x = image->x;
  cursor.y = image->y;
  cursor.hotspot_x = image->xhot;
  cursor.hotspot_y = image->yhot;
  cursor.width = image->width;
  cursor.height = image->height;
  const auto count = static_cast<std::size_t>(image->width) * image->height;
  cursor.pixels.reserve(count);
  // Xlib hands the 32-bit ARGB values over as longs.
  for (std::size_t i = 0; i < count; ++i) {
    cursor.pixels.push_back(static_cast<std::uint32_t>(image->pixels[i]));
  }
  XFree(image);
  return cursor;
}

bool X11DesktopProbe::session_active() { return x11::thread_display() != nullptr; }

std::unique_ptr<InputDesktop> X11DesktopProbe::open_input_desktop() {
  return std::make_unique<OpenDisplayDesktop>();
}

}  // namespace kivo::platform
