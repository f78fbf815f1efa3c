// WebKit's DMA-BUF renderer needs a GPU render node; without one it falls back to a far heavier
// software path than its own non-DMA-BUF renderer. Start-up picks the lighter one itself.
#pragma once

#include <filesystem>
#include <span>
#include <vector>

namespace vandrel::platform {

inline constexpr const char* kDisableDmabufVariable = "WEBKIT_DISABLE_DMABUF_RENDERER";

enum class RendererChoice {
  user_set,         // the variable was already set: the user's choice stands
  dmabuf,           // a render node opens: WebKit's default stays
  dmabuf_disabled,  // no render node opens: the variable is set to "1"
};

// The render nodes (renderD*) of a DRI folder, sorted; none when the folder is missing.
std::vector<std::filesystem::path> render_nodes(const std::filesystem::path& dri_dir = "/dev/dri");

// True when one of the nodes can be opened for reading and writing.
bool any_node_opens(std::span<const std::filesystem::path> nodes);

// Sets the variable unless the user set it or a node opens, and logs the choice. Must run before
// GTK starts and before any thread exists (it changes the environment).
RendererChoice choose_webkit_renderer(std::span<const std::filesystem::path> nodes);
RendererChoice choose_webkit_renderer();

// Whether WebKit draws without its DMA-BUF renderer, read as WebKit reads the variable: any
// value but "0" turns it off.
bool dmabuf_renderer_disabled();

inline constexpr const char* kGdkGlVariable = "GDK_GL";
inline constexpr const char* kEglVendorDirsVariable = "__EGL_VENDOR_LIBRARY_DIRS";
inline constexpr const char* kEglVendorFilesVariable = "__EGL_VENDOR_LIBRARY_FILENAMES";

struct GlChoice {
  bool gdk_gl_off = false;  // GDK never opens GLX here
  bool egl_off = false;     // this process's EGL has no drivers
};

// Without the DMA-BUF renderer the web process paints and this process only shows its pixels, so
// it needs no GL. Left alone, GDK's GLX check and WebKit's EGL display each load Mesa's software
// driver here, with LLVM: about 20 MiB. Turns both off unless the renderer is on or the user set
// the variables, and logs what it did. WebKit's own processes keep their GL: the EGL variable is
// set only while this process reads its driver list, once for its life. Must run before GTK
// starts and before any thread exists.
GlChoice keep_gl_out_of_this_process(bool dmabuf_disabled);

}  // namespace vandrel::platform
