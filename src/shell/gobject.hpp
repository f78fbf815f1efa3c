#pragma once
// Owning pointers for GLib and GObject handles, so every ref has its unref.
#include <glib-object.h>

#include <memory>

namespace vandrel::shell {

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes a reference the caller already owns (a "transfer full" return value).
template <class T>
GObjectPtr<T> adopt(T* p) {
  return GObjectPtr<T>(p);
}
// Adds a reference to a borrowed object.
template <class T>
GObjectPtr<T> retain(T* p) {
  return GObjectPtr<T>(p ? static_cast<T*>(g_object_ref(p)) : nullptr);
}

struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFree>;

struct GErrorFree {
  void operator()(GError* e) const {
    if (e) g_error_free(e);
  }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GBytesUnref {
  void operator()(GBytes* b) const {
    if (b) g_bytes_unref(b);
  }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

}  // namespace vandrel::shell
