#pragma once
// The capture permission with the screenshot portal, as its permission store answers it.
#include <memory>

#include "platform/capture_permission.hpp"

namespace vandrel::platform {

// Whether the permission store holds "yes" for this program in table "screenshot", id
// "screenshot"; no store or no entry reads as no.
bool store_allows_screenshots();

// Granted as the store answers. The request raises `consent` (the portal's own dialog, which
// comes with one capture) and then asks the store; without it, the request is the preflight.
std::shared_ptr<CapturePermission> make_store_permission(ConsentPrompt consent);

}  // namespace vandrel::platform
