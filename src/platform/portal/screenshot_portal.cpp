#include "platform/portal/screenshot_portal.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/time.hpp"
#include "core/unique_fd.hpp"
#include "image/png_encode.hpp"

namespace vandrel::platform {
namespace {

constexpr const char* kNoPortal =
    "Screen capture needs the desktop's screenshot portal (xdg-desktop-portal) on this Wayland session";
constexpr const char* kDialogOpen =
    "A system access dialog is still open: screen capture is not asked for again until it is answered";
constexpr const char* kAlreadyShowing =
    "The desktop is already showing a system access dialog; screen capture waits until it is answered";

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kStoreName = "org.freedesktop.impl.portal.PermissionStore";
constexpr const char* kStorePath = "/org/freedesktop/impl/portal/PermissionStore";
// xdg-desktop-portal names an unsandboxed program by the empty app id.
constexpr const char* kHostAppId = "";

template <class T, void (*Free)(T*)>
struct GFree {
  void operator()(T* p) const {
    if (p) Free(p);
  }
};
void unref_connection(GDBusConnection* c) { g_object_unref(c); }
using Connection = std::unique_ptr<GDBusConnection, GFree<GDBusConnection, unref_connection>>;
using Variant = std::unique_ptr<GVariant, GFree<GVariant, g_variant_unref>>;
using Context = std::unique_ptr<GMainContext, GFree<GMainContext, g_main_context_unref>>;

struct Error {
  GError* error = nullptr;
  ~Error() {
    if (error) g_error_free(error);
  }
  GError** out() { return &error; }
  std::string text() const { return error ? error->message : "unknown error"; }
  bool remote_says(const char* text) const { return error && std::strstr(error->message, text) != nullptr; }
};

// A private bus connection: the shared one would end the process when the bus goes away, and
// a connection of our own keeps a request alive for as long as we wait on it.
Result<Connection> connect_session_bus() {
  Error error;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, error.out());
  if (address == nullptr) return fail(error.text());
  GDBusConnection* c = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, error.out());
  g_free(address);
  if (c == nullptr) return fail(error.text());
  g_dbus_connection_set_exit_on_close(c, FALSE);
  return Connection(c);
}

bool portal_missing(const Error& e) {
  return e.error && (g_error_matches(e.error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                     g_error_matches(e.error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
                     g_error_matches(e.error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
                     g_error_matches(e.error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE) ||
                     g_error_matches(e.error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT));
}

// The request object the portal will make for this token, as its documentation computes it.
std::string request_path(GDBusConnection* bus, const std::string& token) {
  std::string sender = g_dbus_connection_get_unique_name(bus) + 1;
  for (auto& c : sender)
    if (c == '.') c = '_';
  return std::string(kPortalPath) + "/request/" + sender + "/" + token;
}

std::string fresh_token() {
  static std::atomic<unsigned> counter{0};
  return "vandrel_" + std::to_string(::getpid()) + "_" + std::to_string(counter.fetch_add(1));
}

// One Screenshot request, from the call to its Response. It lives on the calling thread's
// private main context; the signals it subscribed to are queued there while nobody waits.
class Request {
 public:
  Request(Connection bus, Context context) : bus_(std::move(bus)), context_(std::move(context)) {}
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;
  ~Request() {
    for (guint id : subscriptions_) g_dbus_connection_signal_unsubscribe(bus_.get(), id);
    // Dispatches what the unsubscriptions left queued, so nothing points at this object.
    while (g_main_context_iteration(context_.get(), FALSE)) {
    }
  }

  GDBusConnection* bus() const { return bus_.get(); }
  GMainContext* context() const { return context_.get(); }
  bool answered() const { return answered_; }
  // The portal went away or restarted: its requests died with it.
  bool portal_gone() const { return portal_gone_; }
  guint32 code() const { return code_; }
  const std::string& uri() const { return uri_; }

  // Before the call, so a Response sent right after it cannot be missed.
  void listen(const std::string& path) {
    subscriptions_.push_back(g_dbus_connection_signal_subscribe(bus_.get(), kPortalName, "org.freedesktop.portal.Request",
                                                                "Response", path.c_str(), nullptr,
                                                                G_DBUS_SIGNAL_FLAGS_NONE, on_response, this, nullptr));
  }

  void watch_portal_owner() {
    subscriptions_.push_back(g_dbus_connection_signal_subscribe(
        bus_.get(), "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
        kPortalName, G_DBUS_SIGNAL_FLAGS_NONE, on_owner_changed, this, nullptr));
  }

  // The user's answer lands in the permission store even where the portal sends no Response
  // for a request whose dialog it gave up on.
  void watch_store() {
    subscriptions_.push_back(g_dbus_connection_signal_subscribe(
        bus_.get(), nullptr, kStoreName, "Changed", kStorePath, "screenshot", G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer data) {
          static_cast<Request*>(data)->store_changed_ = true;
        },
        this, nullptr));
  }

  // Handles whatever has already arrived, without waiting.
  void drain() {
    while (g_main_context_iteration(context_.get(), FALSE)) {
    }
  }

  bool settled() const { return answered_ || portal_gone_ || store_changed_ || g_dbus_connection_is_closed(bus_.get()); }

 private:
  static void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                          gpointer data) {
    auto* self = static_cast<Request*>(data);
    if (self->answered_ || !g_variant_is_of_type(params, G_VARIANT_TYPE("(ua{sv})"))) return;
    GVariant* results = nullptr;
    g_variant_get(params, "(u@a{sv})", &self->code_, &results);
    const gchar* uri = nullptr;
    if (g_variant_lookup(results, "uri", "&s", &uri)) self->uri_ = uri;
    g_variant_unref(results);
    self->answered_ = true;
  }

  static void on_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                               GVariant* params, gpointer data) {
    const gchar* old_owner = nullptr;
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(sss)"))) return;
    g_variant_get(params, "(&s&s&s)", nullptr, &old_owner, nullptr);
    if (old_owner && *old_owner) static_cast<Request*>(data)->portal_gone_ = true;
  }

  Connection bus_;
  Context context_;
  std::vector<guint> subscriptions_;
  bool answered_ = false;
  bool portal_gone_ = false;
  bool store_changed_ = false;
  guint32 code_ = 2;
  std::string uri_;
};

// Makes a context thread-default for one scope.
class ThreadDefault {
 public:
  explicit ThreadDefault(GMainContext* c) : c_(c) { g_main_context_push_thread_default(c_); }
  ThreadDefault(const ThreadDefault&) = delete;
  ThreadDefault& operator=(const ThreadDefault&) = delete;
  ~ThreadDefault() { g_main_context_pop_thread_default(c_); }

 private:
  GMainContext* c_;
};

// Runs the context until done() holds or the deadline passes; false on the deadline.
template <class Done>
bool run_until(GMainContext* context, std::chrono::steady_clock::time_point deadline, Done done) {
  while (!done()) {
    const gint64 left_us =
        std::chrono::duration_cast<std::chrono::microseconds>(deadline - system_clock().steady_now()).count();
    if (left_us <= 0) return false;
    GSource* timer = g_timeout_source_new(static_cast<guint>(std::min<gint64>(left_us / 1000 + 1, 1000)));
    g_source_set_callback(timer, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(timer, context);
    g_main_context_iteration(context, TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);
  }
  return true;
}

struct CallReply {
  bool done = false;
  GVariant* reply = nullptr;
  GError* error = nullptr;
};

Result<image::RgbaImage> read_portal_file(const std::string& uri);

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
    auto bus = connect_session_bus();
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
      if (request->answered() && request->code() == 0 && !request->uri().empty()) (void)read_portal_file(request->uri());
      request.reset();
      dialog_open_ = false;
    });
  }

  Result<image::RgbaImage> ask(Request& request) {
    ThreadDefault scope(request.context());
    asked_ = false;
    const auto deadline = system_clock().steady_now() + limit_;
    const std::string token = fresh_token();
    const std::string expected = request_path(request.bus(), token);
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
    run_until(request.context(), std::chrono::steady_clock::time_point::max(), [&] { return call.done; });
    Variant reply(call.reply);
    Error error;
    error.error = call.error;
    if (!reply) {
      if (g_error_matches(error.error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
        asked_ = true;  // the portal may be busy with it all the same
        return fail(timed_out());
      }
      if (portal_missing(error)) return fail(kNoPortal);
      if (error.remote_says("Already showing a system access dialog")) return fail(kAlreadyShowing);
      return fail("The desktop's screenshot portal failed: " + error.text());
    }
    asked_ = true;
    const gchar* handle = nullptr;
    g_variant_get(reply.get(), "(&o)", &handle);
    // A portal older than the handle_token rule names another path.
    if (expected != handle) request.listen(handle);

    if (!run_until(request.context(), deadline, [&] { return request.settled(); })) return fail(timed_out());
    if (!request.answered()) return fail("The desktop's screenshot portal went away before it answered");
    switch (request.code()) {
      case 0: break;
      case 1: return fail("Screen capture was refused or cancelled in the desktop's screenshot dialog");
      default:
        return fail("The desktop's screenshot portal could not take the screenshot");
    }
    if (request.uri().empty()) return fail("The desktop's screenshot portal answered without a picture");
    return read_portal_file(request.uri());
  }

  std::string timed_out() const { return "The desktop's screenshot portal did not answer within " + limit_text(limit_); }

  std::chrono::milliseconds limit_;
  std::mutex mutex_;
  bool asked_ = false;
  std::atomic<bool> dialog_open_{false};
  std::jthread watcher_;  // last: stopped and joined before the rest goes
};

// Reads the one file the portal named and deletes it at once, whatever it holds: GNOME leaves
// it in the home folder and portal-wlr in /tmp for anyone to read.
Result<image::RgbaImage> read_portal_file(const std::string& uri) {
  Error error;
  gchar* name = g_filename_from_uri(uri.c_str(), nullptr, error.out());
  if (name == nullptr) return fail("The desktop's screenshot portal named no local file (" + uri + ")");
  const std::string path = name;
  g_free(name);

  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (file.get() < 0) {
    const int err = errno;
    if (err == ELOOP) return fail("The desktop's screenshot portal named a symbolic link: " + path);
    return fail("The screenshot portal's file " + path + " cannot be opened: " + std::strerror(err));
  }
  struct stat st {};
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode))
    return fail("The desktop's screenshot portal named something other than a file: " + path);

  std::vector<std::uint8_t> bytes;
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t chunk[1 << 16];
  bool read_failed = false;
  for (;;) {
    const ssize_t n = ::read(file.get(), chunk, sizeof chunk);
    if (n > 0) {
      bytes.insert(bytes.end(), chunk, chunk + n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      read_failed = n < 0;
      break;
    }
  }
  // Only the entry we read goes, not whatever may have been put in its place meanwhile.
  struct stat now {};
  if (::lstat(path.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino) ::unlink(path.c_str());
  if (read_failed) return fail("The screenshot portal's file " + path + " cannot be read");

  auto image = image::decode_png(bytes);
  if (!image) return fail(image.error().with_context("The screenshot portal's picture cannot be decoded"));
  for (std::size_t i = 3; i < image->pixels.size(); i += 4) image->pixels[i] = 255;
  return image;
}

// Lookup in the portal's permission store; no store or no entry reads as not granted.
bool store_says_yes() {
  auto bus = connect_session_bus();
  if (!bus) return false;
  Error error;
  Variant reply(g_dbus_connection_call_sync(bus->get(), kStoreName, kStorePath, kStoreName, "Lookup",
                                            g_variant_new("(ss)", "screenshot", "screenshot"),
                                            G_VARIANT_TYPE("(a{sas}v)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                                            error.out()));
  if (!reply) return false;
  Variant apps(g_variant_get_child_value(reply.get(), 0));
  GVariantIter* values = nullptr;
  if (!g_variant_lookup(apps.get(), kHostAppId, "as", &values)) return false;
  bool yes = false;
  const gchar* value = nullptr;
  while (g_variant_iter_next(values, "&s", &value)) yes = yes || std::strcmp(value, "yes") == 0;
  g_variant_iter_free(values);
  return yes;
}

class PortalPermission final : public CapturePermission {
 public:
  explicit PortalPermission(std::shared_ptr<ScreenCapture> capture) : capture_(std::move(capture)) {}
  bool preflight() override { return store_says_yes(); }
  // The portal asks for consent on a capture of its own; the picture is not kept.
  bool request() override {
    CaptureNotes notes;
    const bool captured = capture_->capture(notes).has_value();
    return captured || store_says_yes();
  }

 private:
  std::shared_ptr<ScreenCapture> capture_;
};

}  // namespace

std::shared_ptr<ScreenCapture> make_portal_capture(std::chrono::milliseconds limit) {
  return std::make_shared<PortalCapture>(limit);
}

std::shared_ptr<CapturePermission> make_portal_permission(std::shared_ptr<ScreenCapture> capture) {
  return std::make_shared<PortalPermission>(std::move(capture));
}

}  // namespace vandrel::platform
