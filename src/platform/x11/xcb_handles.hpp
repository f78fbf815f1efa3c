#pragma once
// Owning handles for XCB connections and replies.
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace vandrel::platform {

struct XcbFree {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using XcbReply = std::unique_ptr<T, XcbFree>;

struct XcbDisconnect {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using XcbConnection = std::unique_ptr<xcb_connection_t, XcbDisconnect>;

}  // namespace vandrel::platform
