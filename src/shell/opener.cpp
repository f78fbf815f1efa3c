#include "shell/opener.hpp"

#include <array>
#include <string>

#include "platform/process.hpp"

namespace vandrel::shell {

bool is_external_link(std::string_view url) {
  static constexpr std::array<std::string_view, 4> kPrefixes{"http://", "https://", "mailto:", "tel:"};
  for (auto p : kPrefixes)
    if (url.starts_with(p)) return true;
  return false;
}

Status open_url(std::string_view url) {
  if (!is_external_link(url) || url.find('\0') != std::string_view::npos)
    return fail("Refusing to open " + std::string(url) + ": not an external link");
  return platform::spawn_detached("xdg-open", {std::string(url)});
}

}  // namespace vandrel::shell
