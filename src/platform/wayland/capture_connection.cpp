#include "platform/wayland/capture_connection.hpp"

#include <algorithm>
#include <string_view>

#include "wlr-screencopy-unstable-v1-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"

namespace vandrel::platform::wayland {
namespace {

void output_geometry(void* data, wl_output*, std::int32_t x, std::int32_t y, std::int32_t, std::int32_t, std::int32_t,
                     const char*, const char*, std::int32_t transform) {
  auto* o = static_cast<OutputInfo*>(data);
  o->x = x;
  o->y = y;
  o->transform = transform;
}
void output_mode(void* data, wl_output*, std::uint32_t flags, std::int32_t w, std::int32_t h, std::int32_t) {
  auto* o = static_cast<OutputInfo*>(data);
  if (!(flags & WL_OUTPUT_MODE_CURRENT)) return;
  o->mode_width = w;
  o->mode_height = h;
}
void output_done(void*, wl_output*) {}
void output_scale(void* data, wl_output*, std::int32_t factor) { static_cast<OutputInfo*>(data)->scale = factor; }
void output_name(void*, wl_output*, const char*) {}
void output_description(void*, wl_output*, const char*) {}
constexpr wl_output_listener kOutputListener{output_geometry, output_mode, output_done,
                                             output_scale,    output_name, output_description};

void xdg_position(void* data, zxdg_output_v1*, std::int32_t x, std::int32_t y) {
  auto* o = static_cast<OutputInfo*>(data);
  o->logical_x = x;
  o->logical_y = y;
  o->has_logical_place = true;
}
void xdg_size(void* data, zxdg_output_v1*, std::int32_t w, std::int32_t h) {
  auto* o = static_cast<OutputInfo*>(data);
  o->logical_width = w;
  o->logical_height = h;
  o->has_logical_size = true;
}
void xdg_done(void*, zxdg_output_v1*) {}
void xdg_name(void*, zxdg_output_v1*, const char*) {}
void xdg_description(void*, zxdg_output_v1*, const char*) {}
constexpr zxdg_output_v1_listener kXdgOutputListener{xdg_position, xdg_size, xdg_done, xdg_name, xdg_description};

}  // namespace

void destroy_registry(wl_registry* r) { wl_registry_destroy(r); }
void destroy_shm(wl_shm* s) { wl_shm_destroy(s); }
void release_output(wl_output* o) {
  if (wl_output_get_version(o) >= WL_OUTPUT_RELEASE_SINCE_VERSION)
    wl_output_release(o);
  else
    wl_output_destroy(o);
}
void destroy_screencopy_manager(zwlr_screencopy_manager_v1* m) { zwlr_screencopy_manager_v1_destroy(m); }
void destroy_xdg_output_manager(zxdg_output_manager_v1* m) { zxdg_output_manager_v1_destroy(m); }
void destroy_xdg_output(zxdg_output_v1* o) { zxdg_output_v1_destroy(o); }

LogicalRect OutputInfo::place() const {
  if (has_logical_place && has_logical_size) return {logical_x, logical_y, logical_width, logical_height};
  const bool side = transform % 2 == 1;
  const std::int32_t s = std::max(scale, 1);
  const std::int32_t w = side ? mode_height : mode_width, h = side ? mode_width : mode_height;
  return {x, y, w / s, h / s};
}

const wl_registry_listener CaptureConnection::kRegistryListener{global, global_remove};

Result<std::unique_ptr<CaptureConnection>> CaptureConnection::open(const std::string& name, Clock::time_point deadline) {
  auto display = connect(name);
  if (!display) return fail(display.error());
  std::unique_ptr<CaptureConnection> c(new CaptureConnection(std::move(*display)));
  c->registry_.reset(wl_display_get_registry(c->display()));
  if (!c->registry_) return fail(display_error(c->display()));
  wl_registry_add_listener(c->registry_.get(), &kRegistryListener, c.get());
  if (auto s = c->refresh(deadline); !s) return fail(s.error());
  return c;
}

CaptureConnection::~CaptureConnection() {
  // Every object goes before the connection itself.
  outputs_.clear();
  xdg_manager_.reset();
  copy_.reset();
  shm_.reset();
  registry_.reset();
}

Status CaptureConnection::refresh(Clock::time_point deadline) {
  do {
    bound_new_ = false;
    if (auto s = roundtrip(display(), deadline); !s) {
      broken_ = true;
      return s;
    }
    std::erase_if(outputs_, [](const auto& o) { return o->removed; });
    if (xdg_manager_)
      for (auto& o : outputs_)
        if (!o->xdg) attach_xdg(*o);
  } while (bound_new_);
  return {};
}

void CaptureConnection::attach_xdg(OutputInfo& o) {
  o.xdg.reset(zxdg_output_manager_v1_get_xdg_output(xdg_manager_.get(), o.output.get()));
  if (o.xdg) zxdg_output_v1_add_listener(o.xdg.get(), &kXdgOutputListener, &o);
  bound_new_ = true;
}

template <class T>
T* CaptureConnection::bind(std::uint32_t name, const wl_interface* iface, std::uint32_t offered, std::uint32_t wanted) {
  bound_new_ = true;
  return static_cast<T*>(wl_registry_bind(registry_.get(), name, iface, std::min(offered, wanted)));
}

void CaptureConnection::global(void* data, wl_registry*, std::uint32_t name, const char* interface,
                               std::uint32_t version) {
  auto* c = static_cast<CaptureConnection*>(data);
  const std::string_view iface = interface;
  if (iface == zwlr_screencopy_manager_v1_interface.name && !c->copy_) {
    c->copy_.reset(c->bind<zwlr_screencopy_manager_v1>(name, &zwlr_screencopy_manager_v1_interface, version, 3));
  } else if (iface == wl_shm_interface.name && !c->shm_) {
    c->shm_.reset(c->bind<wl_shm>(name, &wl_shm_interface, version, 1));
  } else if (iface == zxdg_output_manager_v1_interface.name && !c->xdg_manager_) {
    c->xdg_manager_.reset(c->bind<zxdg_output_manager_v1>(name, &zxdg_output_manager_v1_interface, version, 3));
  } else if (iface == wl_output_interface.name) {
    auto o = std::make_unique<OutputInfo>();
    o->global = name;
    o->output.reset(c->bind<wl_output>(name, &wl_output_interface, version, 4));
    if (!o->output) return;
    wl_output_add_listener(o->output.get(), &kOutputListener, o.get());
    if (c->xdg_manager_) c->attach_xdg(*o);
    c->outputs_.push_back(std::move(o));
  }
}
void CaptureConnection::global_remove(void* data, wl_registry*, std::uint32_t name) {
  // A frame of a running capture may still point at it.
  for (auto& o : static_cast<CaptureConnection*>(data)->outputs_)
    if (o->global == name) o->removed = true;
}

}  // namespace vandrel::platform::wayland
