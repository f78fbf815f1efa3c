#include "platform/open_url.hpp"

#include <algorithm>
#include <cctype>

#include "platform/process.hpp"

namespace vandrel::platform {

bool is_web_address(const std::string& url) {
  std::string lower(url.size(), '\0');
  std::transform(url.begin(), url.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  std::size_t rest = 0;
  if (lower.starts_with("https://")) {
    rest = 8;
  } else if (lower.starts_with("http://")) {
    rest = 7;
  } else {
    return false;
  }
  // A host must follow, and no blank or control character may hide a second argument.
  if (rest >= url.size() || url[rest] == '/' || url[rest] == '?' || url[rest] == '#') return false;
  return std::none_of(url.begin(), url.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; });
}

Status open_external(const std::string& url) {
  if (!is_web_address(url)) return fail("Refusing to open a non-http(s) address");
  return spawn_detached("xdg-open", {url});
}

}  // namespace vandrel::platform
