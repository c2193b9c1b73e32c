// Owning pointers for the GLib, GObject and WebKit references the host keeps.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

#include <glib-object.h>
#include <webkit2/webkit2.h>

#include "base/secret.h"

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

// Overwrites a GLib string's bytes up to its terminator.
inline void wipe_text(char* text) noexcept {
  if (text != nullptr) base::wipe(std::span(reinterpret_cast<std::uint8_t*>(text), std::strlen(text)));
}

struct GSecretFreeDeleter {
  void operator()(char* text) const noexcept {
    wipe_text(text);
    g_free(text);
  }
};

// A GLib string that may hold a secret (a page message carries the password of a sign-in): it is
// wiped before GLib frees it.
using GSecretCharPtr = std::unique_ptr<char, GSecretFreeDeleter>;

}  // namespace kivo::platform::linux_host
