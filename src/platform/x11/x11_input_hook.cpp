#include "platform/x11/x11_input_hook.hpp"
#include "platform/x11/x11_backends.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcbext.h>
#include <xcb/xinput.h>

#include <atomic>
#include <optional>
#include <cerrno>
#include <thread>
#include <utility>
#include <vector>

#include "core/log.hpp"
#include "core/unique_fd.hpp"
#include "platform/x11/input_devices.hpp"
#include "platform/x11/xcb_handles.hpp"

namespace vandrel::platform {
namespace {

std::vector<InputDevice> devices_of(const xcb_input_xi_query_device_reply_t* reply) {
  std::vector<InputDevice> devices;
  if (reply == nullptr) return devices;
  for (auto it = xcb_input_xi_query_device_infos_iterator(reply); it.rem > 0; xcb_input_xi_device_info_next(&it)) {
    devices.push_back({it.data->deviceid, std::string(xcb_input_xi_device_info_name(it.data),
                                                      static_cast<std::size_t>(xcb_input_xi_device_info_name_length(it.data)))});
  }
  return devices;
}

std::vector<InputDevice> query_devices(xcb_connection_t* c) {
  XcbReply<xcb_input_xi_query_device_reply_t> reply(
      xcb_input_xi_query_device_reply(c, xcb_input_xi_query_device(c, XCB_INPUT_DEVICE_ALL), nullptr));
  return devices_of(reply.get());
}

std::expected<void, std::string> select_raw_events(xcb_connection_t* c, xcb_window_t root) {
  struct Mask {
    xcb_input_event_mask_t head;
    std::uint32_t bits;
  };
  // Raw events of the master devices only, so each event arrives once; hierarchy changes of
  // any device, to keep the XTEST table fresh.
  const Mask masks[] = {
      {{XCB_INPUT_DEVICE_ALL_MASTER, 1},
       XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS |
           XCB_INPUT_XI_EVENT_MASK_RAW_MOTION},
      {{XCB_INPUT_DEVICE_ALL, 1}, XCB_INPUT_XI_EVENT_MASK_HIERARCHY},
  };
  XcbReply<xcb_generic_error_t> error(
      xcb_request_check(c, xcb_input_xi_select_events_checked(c, root, 2, &masks[0].head)));
  if (error) return std::unexpected("the X server refused the XInput 2 event selection");
  return {};
}

class X11InputHook final : public InputHook {
 public:
  X11InputHook(AppState& state, XcbConnection conn, std::uint8_t xi_opcode, const Clock& clock, int wake_fd)
      : state_(state),
        conn_(std::move(conn)),
        xi_opcode_(xi_opcode),
        clock_(clock),
        devices_(query_devices(conn_.get())),
        wake_(wake_fd) {
    running_ = true;
    thread_ = std::thread([this] { run(); });
  }
  ~X11InputHook() override { stop(); }

  void stop() override {
    if (!thread_.joinable()) return;
    const std::uint64_t one = 1;
    (void)!write(wake_.get(), &one, sizeof one);
    thread_.join();
  }
  bool running() const override { return running_.load(); }

 private:
  void run() {
    pollfd fds[2] = {{xcb_get_file_descriptor(conn_.get()), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    for (;;) {
      // Drain first: replies read earlier may have queued events that poll() cannot see.
      while (xcb_generic_event_t* event = xcb_poll_for_event(conn_.get())) {
        handle(event);
        std::free(event);
      }
      take_device_list();
      if (xcb_connection_has_error(conn_.get())) {
        log::warn(log::kActivity, "Input counting ended: the X display connection was lost");
        break;
      }
      if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
      if (fds[1].revents != 0) break;
    }
    running_ = false;
  }

  // Reads the event type and the source device, nothing else.
  void handle(const xcb_generic_event_t* event) {
    if ((event->response_type & 0x7f) != XCB_GE_GENERIC) return;
    const auto* ge = reinterpret_cast<const xcb_ge_generic_event_t*>(event);
    if (ge->extension != xi_opcode_) return;
    switch (ge->event_type) {
      case XCB_INPUT_RAW_KEY_PRESS:
        count(count_keyboard_event, reinterpret_cast<const xcb_input_raw_key_press_event_t*>(ge)->sourceid);
        break;
      case XCB_INPUT_RAW_BUTTON_PRESS:
        count(count_mouse_event, reinterpret_cast<const xcb_input_raw_button_press_event_t*>(ge)->sourceid);
        break;
      case XCB_INPUT_RAW_MOTION: {
        const auto source = reinterpret_cast<const xcb_input_raw_motion_event_t*>(ge)->sourceid;
        if (throttle_.admit(source, clock_.steady_now())) count(count_mouse_event, source);
        break;
      }
      case XCB_INPUT_HIERARCHY:
        // Asked for here, taken when it arrives: the thread never blocks on the server, so
        // stop() can always wake it.
        if (!device_query_) {
          device_query_ = xcb_input_xi_query_device(conn_.get(), XCB_INPUT_DEVICE_ALL).sequence;
          xcb_flush(conn_.get());
        }
        break;
      default:
        break;
    }
  }

  void take_device_list() {
    if (!device_query_) return;
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    if (xcb_poll_for_reply(conn_.get(), *device_query_, &reply, &error) == 0) return;
    std::free(error);
    XcbReply<xcb_input_xi_query_device_reply_t> devices(static_cast<xcb_input_xi_query_device_reply_t*>(reply));
    if (devices) devices_ = DeviceTable(devices_of(devices.get()));
    device_query_.reset();
  }

  void count(void (*kind)(AppState&), std::uint16_t source) {
    kind(state_);
    if (devices_.is_injected(source)) count_injected_event(state_);
  }

  AppState& state_;
  XcbConnection conn_;
  const std::uint8_t xi_opcode_;
  const Clock& clock_;
  DeviceTable devices_;
  std::optional<unsigned int> device_query_;  // a device list asked for after a hierarchy change
  MotionThrottle throttle_;
  UniqueFd wake_;
  std::atomic<bool> running_{false};
  std::thread thread_;
};

}  // namespace

std::expected<std::unique_ptr<InputHook>, std::string> start_x11_input_hook(AppState& state,
                                                                                     const char* display,
                                                                                     const Clock& clock) {
  int screen_number = 0;
  XcbConnection conn(xcb_connect(display, &screen_number));
  if (xcb_connection_has_error(conn.get())) return std::unexpected("no X display could be opened");
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(conn.get(), &xcb_input_id);
  if (ext == nullptr || !ext->present) return std::unexpected("the X server has no XInput extension");
  XcbReply<xcb_input_xi_query_version_reply_t> version(
      xcb_input_xi_query_version_reply(conn.get(), xcb_input_xi_query_version(conn.get(), 2, 2), nullptr));
  if (!version || version->major_version < 2) return std::unexpected("the X server has no XInput 2");

  auto roots = xcb_setup_roots_iterator(xcb_get_setup(conn.get()));
  for (int i = 0; i < screen_number && roots.rem > 0; ++i) xcb_screen_next(&roots);
  if (roots.rem == 0) return std::unexpected("the X display has no such screen");
  if (auto selected = select_raw_events(conn.get(), roots.data->root); !selected) {
    return std::unexpected(selected.error());
  }
  // The thread sleeps in poll() on the display and this descriptor, so stop() wakes it at once.
  const int wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd < 0) return std::unexpected("no wake-up descriptor for the input hook");
  return std::make_unique<X11InputHook>(state, std::move(conn), ext->major_opcode, clock, wake_fd);
}

}  // namespace vandrel::platform

namespace vandrel::platform {

InputSource x11_input_source() {
  return {"XInput 2", [](AppState& state) { return start_x11_input_hook(state); }};
}

}  // namespace vandrel::platform
