#pragma once
// Everything the shell starts the program from, fixed at build time: identity, the window, the
// tray icon, the page's files and what the page may ask of the shell.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <string>
#include <vector>

#include "shell/embedded.hpp"
#include "shell/gobject.hpp"

namespace vandrel::shell {

struct WindowConfig {
  std::string label;
  std::string page;  // path inside the embedded page
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool resizable = true;
  bool centred = true;
};

struct Context {
  std::string product_name;
  std::string version;
  std::string identifier;
  WindowConfig window;
  EmbeddedFiles page_files;
  GObjectPtr<GdkPixbuf> window_icon;
  std::string tray_icon_png;  // written out for the tray host, which loads icons by name or path
  // Shell services the page may call, e.g. "plugin:app|version".
  std::vector<std::string> granted_services;
  // Events that only carry the latest value of something. While the window is hidden each keeps
  // just its last value, delivered before the next event or command answer or when the window
  // shows again, so a hidden page is not woken for figures nobody sees.
  std::vector<std::string> latest_only_events;
  // Commands whose answers none of those events bear on (polls of the idle time, the input
  // counts, the capture permission): their answers leave what is held where it is, so a hidden
  // page that polls is not handed the latest value at every poll.
  std::vector<std::string> answers_past_held_events;
};

// Decodes an embedded PNG and checks its size.
Result<GObjectPtr<GdkPixbuf>> decode_icon(EmbeddedFiles files, std::string_view path, int width, int height);

}  // namespace vandrel::shell
