// The capture permission with the screenshot portal: the permission store's answer, and the
// portal's own consent dialog where a capture raises it.
#include "platform/portal/portal_permission.hpp"

#include <gio/gio.h>

#include <cstring>

#include "platform/portal/portal_bus.hpp"

namespace vandrel::platform {
namespace {

using portal::connect_session_bus;
using portal::Error;
using portal::kHostAppId;
using portal::kStoreName;
using portal::kStorePath;
using portal::Variant;

class StorePermission final : public CapturePermission {
 public:
  explicit StorePermission(ConsentPrompt consent) : consent_(std::move(consent)) {}
  bool preflight() override { return store_allows_screenshots(); }
  bool request() override {
    const bool consented = consent_ && consent_();
    return consented || store_allows_screenshots();
  }

 private:
  ConsentPrompt consent_;
};

}  // namespace

bool store_allows_screenshots() {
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

std::shared_ptr<CapturePermission> make_store_permission(ConsentPrompt consent) {
  return std::make_shared<StorePermission>(std::move(consent));
}

}  // namespace vandrel::platform
