#pragma once
// Hands the page's external links to the desktop's opener.
#include <string_view>

#include "core/result.hpp"

namespace vandrel::shell {

// The links the page may send to the system: "http://", "https://", "mailto:" and "tel:".
bool is_external_link(std::string_view url);

// "xdg-open <url>" for an external link, the URL its only argument, not waited for but
// reaped; anything else is refused and nothing starts.
Status open_url(std::string_view url);

}  // namespace vandrel::shell
