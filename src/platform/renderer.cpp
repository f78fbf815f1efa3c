#include "platform/renderer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "core/log.hpp"

namespace vandrel::platform {

std::vector<std::filesystem::path> render_nodes(const std::filesystem::path& dri_dir) {
  std::vector<std::filesystem::path> nodes;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dri_dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with("renderD")) nodes.push_back(it->path());
  }
  std::sort(nodes.begin(), nodes.end());
  return nodes;
}

bool any_node_opens(std::span<const std::filesystem::path> nodes) {
  return std::any_of(nodes.begin(), nodes.end(), [](const std::filesystem::path& node) {
    const int fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    ::close(fd);
    return true;
  });
}

RendererChoice choose_webkit_renderer(std::span<const std::filesystem::path> nodes) {
  if (const char* set = std::getenv(kDisableDmabufVariable); set != nullptr) {
    log::info(log::kLib, "WebKit renderer: {}={} as set by the user", kDisableDmabufVariable, set);
    return RendererChoice::user_set;
  }
  if (any_node_opens(nodes)) {
    log::info(log::kLib, "WebKit renderer: DMA-BUF (a GPU render node opens)");
    return RendererChoice::dmabuf;
  }
  ::setenv(kDisableDmabufVariable, "1", 0);
  log::info(log::kLib, "WebKit renderer: no GPU render node opens, so {}=1", kDisableDmabufVariable);
  return RendererChoice::dmabuf_disabled;
}

RendererChoice choose_webkit_renderer() { return choose_webkit_renderer(render_nodes()); }

}  // namespace vandrel::platform
