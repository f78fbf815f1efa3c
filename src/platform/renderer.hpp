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

}  // namespace vandrel::platform
