// Owning pointers for the GLib, GObject and WebKit references the host keeps.
#pragma once

#include <memory>

#include <glib-object.h>
#include <webkit2/webkit2.h>

namespace kivo::platform::linux_host {

struct GObjectUnref {
  void operator()(gpointer object) const noexcept {
    if (object != nullptr) {
      g_object_unref(object);
    }
  }
};

// Holds one reference of a GObject; adopt() takes a reference the caller already owns.
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

template <class T>
GObjectPtr<T> adopt(T* object) {
  return GObjectPtr<T>(object);
}

template <class T>
GObjectPtr<T> add_ref(T* object) {
  return GObjectPtr<T>(object != nullptr ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

struct GFreeDeleter {
  void operator()(gpointer data) const noexcept { g_free(data); }
};

// A string allocated by GLib.
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

}  // namespace kivo::platform::linux_host
