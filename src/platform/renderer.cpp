#include "platform/renderer.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>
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

bool dmabuf_renderer_disabled() {
  const char* value = std::getenv(kDisableDmabufVariable);
  return value != nullptr && std::string_view(value) != "0";
}

namespace {

// The EGL loader reads its driver list on first use and keeps it for the life of the process, so
// one query while the list names no driver leaves this process without EGL drivers. A path that
// is not a folder lists none.
bool read_empty_egl_driver_list() {
  if (::setenv(kEglVendorDirsVariable, "/dev/null", 1) != 0) return false;
  bool read = false;
  // Kept loaded: WebKit links the loader anyway, and its list must outlive this call.
  if (void* egl = ::dlopen("libEGL.so.1", RTLD_NOW | RTLD_GLOBAL)) {
    using QueryString = const char* (*)(void* display, int name);
    constexpr int kExtensions = 0x3055;
    if (auto query = reinterpret_cast<QueryString>(::dlsym(egl, "eglQueryString"))) {
      query(nullptr, kExtensions);
      read = true;
    }
  }
  ::unsetenv(kEglVendorDirsVariable);
  return read;
}

}  // namespace

GlChoice keep_gl_out_of_this_process(bool dmabuf_disabled) {
  GlChoice choice;
  if (!dmabuf_disabled) return choice;
  if (std::getenv(kGdkGlVariable) == nullptr) choice.gdk_gl_off = ::setenv(kGdkGlVariable, "disable", 0) == 0;
  const bool user_egl =
      std::getenv(kEglVendorDirsVariable) != nullptr || std::getenv(kEglVendorFilesVariable) != nullptr;
  if (!user_egl) choice.egl_off = read_empty_egl_driver_list();
  log::info(log::kLib, "Window GL: {}, {} (WebKit draws without DMA-BUF)",
            choice.gdk_gl_off ? "GDK's GL off" : "GDK's GL as set by the user",
            choice.egl_off ? "no EGL drivers in this process"
            : user_egl     ? "EGL as set by the user"
                           : "EGL as it is (its loader did not open)");
  return choice;
}

}  // namespace vandrel::platform
