// Wayland: an activation request through xdg-activation on GDK's own connection. GTK 3.24 asks
// for its token with the serial of the last click in its window, or 0 when there was none,
// which wlroots refuses outright, so nothing happens at all; a request of our own without a
// seat leaves the judgement to the compositor (sway marks the window urgent, KWin focuses it
// or marks it as demanding attention).
#include <gdk/gdkwayland.h>
#include <wayland-client.h>

#include <cstring>

#include "shell/attention.hpp"
#include "xdg-activation-v1-client-protocol.h"

namespace vandrel::shell {
namespace {

// Round trips to wait for a token; compositors send it as soon as the request is committed.
constexpr int kTokenRoundTrips = 4;

struct QueueDeleter {
  void operator()(wl_event_queue* q) const { wl_event_queue_destroy(q); }
};
struct ActivationDeleter {
  void operator()(xdg_activation_v1* a) const { xdg_activation_v1_destroy(a); }
};
struct TokenDeleter {
  void operator()(xdg_activation_token_v1* t) const { xdg_activation_token_v1_destroy(t); }
};

wl_surface* surface_of(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  return gdk != nullptr ? gdk_wayland_window_get_wl_surface(gdk) : nullptr;
}

class WaylandAttention final : public Attention {
 public:
  explicit WaylandAttention(GdkDisplay* display) : display_(gdk_wayland_display_get_wl_display(display)) {
    // A queue of our own keeps GDK's dispatching out of our round trips and ours out of its.
    queue_.reset(wl_display_create_queue(display_));
    auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(display_));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), queue_.get());
    wl_registry* registry = wl_display_get_registry(wrapper);
    wl_proxy_wrapper_destroy(wrapper);
    static const wl_registry_listener listener{
        .global =
            [](void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
              auto* self = static_cast<WaylandAttention*>(data);
              if (std::strcmp(interface, xdg_activation_v1_interface.name) != 0 || self->activation_) return;
              self->activation_.reset(
                  static_cast<xdg_activation_v1*>(wl_registry_bind(registry, name, &xdg_activation_v1_interface, 1)));
            },
        .global_remove = [](void*, wl_registry*, uint32_t) {},
    };
    wl_registry_add_listener(registry, &listener, this);
    (void)wl_display_roundtrip_queue(display_, queue_.get());
    wl_registry_destroy(registry);
  }
  Status request(GtkWindow* window) override {
    wl_surface* surface = surface_of(window);
    if (!activation_ || surface == nullptr) {
      gtk_window_present(window);
      return {};
    }
    auto token = new_token(surface);
    if (!token) return fail(token.error());
    xdg_activation_v1_activate(activation_.get(), token->c_str(), surface);
    (void)wl_display_flush(display_);
    return {};
  }

  // GTK hands a startup id set on a mapped window straight to xdg-activation.
  Status present_with(GtkWindow* window, const std::string& token) override {
    gtk_window_set_startup_id(window, token.c_str());
    if (!gtk_widget_get_mapped(GTK_WIDGET(window))) gtk_window_present(window);
    return {};
  }

 private:
  Result<std::string> new_token(wl_surface* surface) {
    struct Pending {
      std::string token;
      bool done = false;
    } pending;
    static const xdg_activation_token_v1_listener listener{
        .done =
            [](void* data, xdg_activation_token_v1*, const char* token) {
              auto* p = static_cast<Pending*>(data);
              p->token = token;
              p->done = true;
            },
    };
    std::unique_ptr<xdg_activation_token_v1, TokenDeleter> request(
        xdg_activation_v1_get_activation_token(activation_.get()));
    xdg_activation_token_v1_add_listener(request.get(), &listener, &pending);
    xdg_activation_token_v1_set_surface(request.get(), surface);
    xdg_activation_token_v1_commit(request.get());
    for (int i = 0; i < kTokenRoundTrips && !pending.done; ++i)
      if (wl_display_roundtrip_queue(display_, queue_.get()) < 0) return fail("the Wayland connection failed");
    if (!pending.done) return fail("the compositor gave no activation token");
    return pending.token;
  }

  wl_display* display_;
  std::unique_ptr<wl_event_queue, QueueDeleter> queue_;  // outlives the proxies on it
  std::unique_ptr<xdg_activation_v1, ActivationDeleter> activation_;
};

}  // namespace

std::unique_ptr<Attention> make_wayland_attention(GdkDisplay* display) {
  return std::make_unique<WaylandAttention>(display);
}

}  // namespace vandrel::shell
