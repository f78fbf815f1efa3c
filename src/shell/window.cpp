// Window services for native code; every operation runs on the main thread.
#include "shell/gtk_app.hpp"

#include <string>

#include "shell/attention.hpp"

namespace vandrel::shell {
namespace {

class GtkWindowHandle final : public Window {
 public:
  explicit GtkWindowHandle(GtkWindow* window) : window_(window) {
    g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
  }
  ~GtkWindowHandle() override {
    if (window_) g_object_remove_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
  }

  Result<bool> is_minimized() override {
    return on_main([&]() -> Result<bool> {
      if (!window_) return fail("the window is gone");
      GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
      if (!gdk) return fail("the window is not realised");
      return (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
    });
  }
  Result<bool> is_visible() override {
    return on_main([&]() -> Result<bool> {
      if (!window_) return fail("the window is gone");
      return gtk_widget_get_visible(GTK_WIDGET(window_)) != FALSE;
    });
  }
  Status unminimize() override {
    return on_main([&]() -> Status {
      if (!window_) return fail("the window is gone");
      gtk_window_deiconify(window_);
      return {};
    });
  }
  Status show() override {
    return on_main([&]() -> Status {
      if (!window_) return fail("the window is gone");
      gtk_widget_show(GTK_WIDGET(window_));
      return {};
    });
  }
  Status request_user_attention_critical() override {
    return on_main([&]() -> Status {
      if (!window_) return fail("the window is gone");
      return attention_of(window_).request(window_);
    });
  }
  Status present_with_startup_id(std::string_view startup_id) override {
    return on_main([&]() -> Status {
      if (!window_) return fail("the window is gone");
      return attention_of(window_).present_with(window_, std::string(startup_id));
    });
  }

 private:
  GtkWindow* window_;
};

}  // namespace

std::shared_ptr<Window> make_window_handle(GtkWindow* window) { return std::make_shared<GtkWindowHandle>(window); }

}  // namespace vandrel::shell
