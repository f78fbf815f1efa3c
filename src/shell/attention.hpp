#pragma once
// How the display GDK opened brings a window to the user: X11 window managers read the urgency
// hint, Wayland compositors take activation requests (xdg-activation) and focus the window or
// mark it as wanting attention, as they judge. One way per display, chosen on first use and
// kept on the GdkDisplay itself. Main thread only.
#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "core/result.hpp"

namespace vandrel::shell {

class Attention {
 public:
  virtual ~Attention() = default;
  // Asks for attention with nothing but this program's own say-so.
  virtual Status request(GtkWindow* window) = 0;
  // Brings the window forward on behalf of a start that was handed an activation token.
  virtual Status present_with(GtkWindow* window, const std::string& token) = 0;
};

// The way of the window's display.
Attention& attention_of(GtkWindow* window);

std::unique_ptr<Attention> make_x11_attention();
// Falls back to GTK's own presenting when the compositor offers no xdg-activation.
std::unique_ptr<Attention> make_wayland_attention(GdkDisplay* display);

}  // namespace vandrel::shell
