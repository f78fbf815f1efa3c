#pragma once
#include <string>

#include "core/result.hpp"

namespace vandrel::platform {

// True for an absolute http or https address with a host.
bool is_web_address(const std::string& url);
// Hands a web address to the desktop's opener (xdg-open) without waiting; anything else is refused.
Status open_external(const std::string& url);

}  // namespace vandrel::platform
