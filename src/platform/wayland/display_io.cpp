#include "platform/wayland/display_io.hpp"

#include <fmt/format.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vandrel::platform::wayland {
namespace {

using CallbackPtr = WlPtr<wl_callback, wl_callback_destroy>;

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

void sync_done(void* data, wl_callback*, std::uint32_t) { *static_cast<bool*>(data) = true; }
constexpr wl_callback_listener kSyncListener{sync_done};

}  // namespace

std::string display_error(wl_display* d) {
  const int code = wl_display_get_error(d);
  if (code == EPROTO) {
    const wl_interface* iface = nullptr;
    std::uint32_t id = 0;
    const std::uint32_t error = wl_display_get_protocol_error(d, &iface, &id);
    return fmt::format("protocol error {} on {}", error, iface ? iface->name : "the display");
  }
  if (code == 0) return "the connection to the compositor failed";
  return fmt::format("lost the connection to the compositor ({})", std::strerror(code));
}

Status pump(wl_display* d, Clock::time_point deadline, const std::function<bool()>& done) {
  const std::string late = fmt::format("the compositor did not answer within {} seconds",
                                       std::chrono::duration_cast<std::chrono::seconds>(kCaptureTimeout).count());
  while (!done()) {
    if (wl_display_get_error(d)) return fail(display_error(d));
    if (wl_display_prepare_read(d) != 0) {
      if (wl_display_dispatch_pending(d) < 0) return fail(display_error(d));
      continue;
    }
    pollfd p{wl_display_get_fd(d), POLLIN, 0};
    bool sent = false;
    while (!sent) {
      if (wl_display_flush(d) >= 0 || errno == EPIPE) {
        sent = true;  // a broken pipe shows when reading, with the compositor's last words
      } else if (errno == EAGAIN) {
        pollfd out{p.fd, POLLOUT, 0};
        if (::poll(&out, 1, remaining_ms(deadline)) == 0) {
          wl_display_cancel_read(d);
          return fail(late);
        }
      } else {
        const int e = errno;
        wl_display_cancel_read(d);
        return fail(fmt::format("cannot write to the compositor ({})", std::strerror(e)));
      }
    }
    const int ready = ::poll(&p, 1, remaining_ms(deadline));
    if (ready <= 0) {
      const int e = errno;
      wl_display_cancel_read(d);
      if (ready < 0 && e == EINTR) continue;
      if (ready < 0) return fail(fmt::format("cannot wait for the compositor ({})", std::strerror(e)));
      return fail(late);
    }
    if (wl_display_read_events(d) < 0 || wl_display_dispatch_pending(d) < 0) return fail(display_error(d));
  }
  return {};
}

Status roundtrip(wl_display* d, Clock::time_point deadline) {
  bool done = false;
  CallbackPtr cb(wl_display_sync(d));
  if (!cb) return fail(display_error(d));
  wl_callback_add_listener(cb.get(), &kSyncListener, &done);
  return pump(d, deadline, [&] { return done; });
}

Result<DisplayPtr> connect(const std::string& name) {
  DisplayPtr d(wl_display_connect(name.empty() ? nullptr : name.c_str()));
  if (d) return d;
  const int e = errno;
  const char* env = std::getenv("WAYLAND_DISPLAY");
  const std::string shown = !name.empty() ? name : env && *env ? env : "wayland-0";
  return fail(fmt::format("cannot connect to the Wayland compositor at {} ({})", shown, std::strerror(e)));
}

}  // namespace vandrel::platform::wayland
