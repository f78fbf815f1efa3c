#include "platform/portal/screenshot_portal.hpp"

#include <gio/gio.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/time.hpp"
#include "platform/portal/portal_bus.hpp"
#include "platform/portal/portal_file.hpp"
#include "platform/portal/portal_permission.hpp"
#include "platform/portal/portal_request.hpp"

namespace vandrel::platform {
namespace {

constexpr const char* kNoPortal =
    "Screen capture needs the desktop's screenshot portal (xdg-desktop-portal) on this Wayland session";
constexpr const char* kDialogOpen =
    "A system access dialog is still open: screen capture is not asked for again until it is answered";
constexpr const char* kAlreadyShowing =
    "The desktop is already showing a system access dialog; screen capture waits until it is answered";

using portal::Context;
using portal::Error;
using portal::kPortalName;
using portal::kPortalPath;
using portal::Request;
using portal::ThreadDefault;
using portal::Variant;

struct CallReply {
  bool done = false;
  GVariant* reply = nullptr;
  GError* error = nullptr;
};

std::string limit_text(std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

class PortalCapture final : public ScreenCapture {
 public:
  explicit PortalCapture(std::chrono::milliseconds limit) : limit_(limit) {}

  Result<image::RgbaImage> capture(CaptureNotes&) override {
    std::lock_guard lock(mutex_);
    if (dialog_open_) return fail(kDialogOpen);
    if (watcher_.joinable()) watcher_.join();
    auto bus = portal::connect_session_bus();
    if (!bus) return fail(std::string(kNoPortal) + ": the session bus cannot be reached (" + bus.error().text() + ")");
    auto request = std::make_unique<Request>(std::move(*bus), Context(g_main_context_new()));
    auto result = ask(*request);
    if (!result && !request->settled() && asked_) linger(std::move(request));
    return result;
  }

 private:
  // Unanswered, the portal's dialog may still be up: the request (and our connection, without
  // which the portal drops it) is kept until its answer comes, and nothing new is asked
  // meanwhile. A late picture is deleted unseen.
  void linger(std::unique_ptr<Request> request) {
    dialog_open_ = true;
    watcher_ = std::jthread([this, request = std::move(request)](std::stop_token stop) mutable {
      GMainContext* context = request->context();
      std::stop_callback wake(stop, [context] { g_main_context_wakeup(context); });
      ThreadDefault scope(context);
      request->watch_store();
      while (!stop.stop_requested() && !request->settled()) g_main_context_iteration(context, TRUE);
      if (request->answered() && request->code() == 0 && !request->uri().empty())
        (void)portal::read_portal_file(request->uri());
      request.reset();
      dialog_open_ = false;
    });
  }

  Result<image::RgbaImage> ask(Request& request) {
    ThreadDefault scope(request.context());
    asked_ = false;
    const auto deadline = system_clock().steady_now() + limit_;
    const std::string token = portal::fresh_token();
    const std::string expected = portal::request_path(request.bus(), token);
    request.listen(expected);
    request.watch_portal_owner();

    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "interactive", g_variant_new_boolean(FALSE));
    CallReply call;
    g_dbus_connection_call(
        request.bus(), kPortalName, kPortalPath, "org.freedesktop.portal.Screenshot", "Screenshot",
        g_variant_new("(sa{sv})", "", &options), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE,
        static_cast<int>(limit_.count()), nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          auto* c = static_cast<CallReply*>(data);
          c->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &c->error);
          c->done = true;
        },
        &call);
    // GDBus ends the call at the same limit, so this wait is bounded even past the deadline:
    // the callback points at this frame and must have run before it returns.
    portal::run_until(request.context(), std::chrono::steady_clock::time_point::max(), [&] { return call.done; });
    Variant reply(call.reply);
    Error error;
    error.error = call.error;
    if (!reply) {
      if (g_error_matches(error.error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
        asked_ = true;  // the portal may be busy with it all the same
        return fail(timed_out());
      }
      if (portal::portal_missing(error)) return fail(kNoPortal);
      if (error.remote_says("Already showing a system access dialog")) return fail(kAlreadyShowing);
      return fail("The desktop's screenshot portal failed: " + error.text());
    }
    asked_ = true;
    const gchar* handle = nullptr;
    g_variant_get(reply.get(), "(&o)", &handle);
    // A portal older than the handle_token rule names another path.
    if (expected != handle) request.listen(handle);

    if (!portal::run_until(request.context(), deadline, [&] { return request.settled(); })) return fail(timed_out());
    if (!request.answered()) return fail("The desktop's screenshot portal went away before it answered");
    switch (request.code()) {
      case 0: break;
      case 1: return fail("Screen capture was refused or cancelled in the desktop's screenshot dialog");
      default:
        return fail("The desktop's screenshot portal could not take the screenshot");
    }
    if (request.uri().empty()) return fail("The desktop's screenshot portal answered without a picture");
    return portal::read_portal_file(request.uri());
  }

  std::string timed_out() const { return "The desktop's screenshot portal did not answer within " + limit_text(limit_); }

  std::chrono::milliseconds limit_;
  std::mutex mutex_;
  bool asked_ = false;
  std::atomic<bool> dialog_open_{false};
  std::jthread watcher_;  // last: stopped and joined before the rest goes
};

}  // namespace

std::shared_ptr<ScreenCapture> make_portal_capture(std::chrono::milliseconds limit) {
  return std::make_shared<PortalCapture>(limit);
}

ConsentPrompt consent_by_capture(std::shared_ptr<ScreenCapture> capture) {
  return [capture = std::move(capture)] {
    CaptureNotes notes;
    return capture->capture(notes).has_value();
  };
}

std::shared_ptr<CapturePermission> make_portal_permission(std::shared_ptr<ScreenCapture> capture) {
  return make_store_permission(consent_by_capture(std::move(capture)));
}

}  // namespace vandrel::platform
