#include "shell/attention.hpp"

#include "platform/backend_choice.hpp"
#include "shell/shell.hpp"

namespace vandrel::shell {
namespace {

constexpr const char* kKey = "vandrel-attention";

void forget_on_close(GdkDisplay* display, gboolean, gpointer) {
  // Wayland proxies must go while the connection is still open.
  g_object_set_data(G_OBJECT(display), kKey, nullptr);
}

}  // namespace

Attention& attention_of(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  if (auto* known = static_cast<Attention*>(g_object_get_data(G_OBJECT(display), kKey))) return *known;
  std::unique_ptr<Attention> made;
  switch (platform::choose_attention(display_server())) {
    case platform::AttentionBackend::xdg_activation: made = make_wayland_attention(display); break;
    case platform::AttentionBackend::urgency_hint: made = make_x11_attention(); break;
  }
  Attention* kept = made.release();
  g_object_set_data_full(G_OBJECT(display), kKey, kept, [](gpointer p) { delete static_cast<Attention*>(p); });
  g_signal_connect(display, "closed", G_CALLBACK(forget_on_close), nullptr);
  return *kept;
}

}  // namespace vandrel::shell
