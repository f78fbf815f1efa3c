// The capture permission with the screenshot portal: the permission store's answer, and the
// portal's own consent dialog raised by one capture.
#include <gio/gio.h>

#include <cstring>
#include <memory>

#include "platform/portal/portal_bus.hpp"
#include "platform/portal/screenshot_portal.hpp"

namespace vandrel::platform {
namespace {

using portal::connect_session_bus;
using portal::Error;
using portal::kHostAppId;
using portal::kStoreName;
using portal::kStorePath;
using portal::Variant;

// Lookup in the portal's permission store; no store or no entry reads as not granted.
bool store_says_yes() {
  auto bus = connect_session_bus();
  if (!bus) return false;
  Error error;
  Variant reply(g_dbus_connection_call_sync(
      bus->get(), kStoreName, kStorePath, kStoreName, "Lookup", g_variant_new("(ss)", "screenshot", "screenshot"),
      G_VARIANT_TYPE("(a{sas}v)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, error.out()));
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

std::shared_ptr<CapturePermission> make_portal_permission(std::shared_ptr<ScreenCapture> capture) {
  return std::make_shared<PortalPermission>(std::move(capture));
}

}  // namespace vandrel::platform
