// X11: the urgency hint, which window managers show as "needs attention"; the shell clears it
// when the window next gets the focus.
#include "shell/attention.hpp"

namespace vandrel::shell {
namespace {

class X11Attention final : public Attention {
 public:
  Status request(GtkWindow* window) override {
    gtk_window_set_urgency_hint(window, TRUE);
    return {};
  }
  // The startup id carries the launch's time, which lets the window manager's focus-stealing
  // check pass the raise; the hint stays for a manager that refuses it.
  Status present_with(GtkWindow* window, const std::string& token) override {
    gtk_window_set_startup_id(window, token.c_str());
    gtk_window_present(window);
    gtk_window_set_urgency_hint(window, TRUE);
    return {};
  }
};

}  // namespace

std::unique_ptr<Attention> make_x11_attention() { return std::make_unique<X11Attention>(); }

}  // namespace vandrel::shell
