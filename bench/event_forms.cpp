// CPU of the web process (and of this program) per event delivered to a page, for the ways an
// event can be handed to the page: the form the shell uses, the function expression it used
// before, a script function called with arguments, and one unchanging script as the floor. The
// page draws nothing, as when the window is hidden.
//   event_forms FORM EVENTS GAP_MS     (bench/event-forms.sh runs the forms in turn)
// Needs a display. One line: FORM, web process ms, program ms, web process us per event.
#include <dirent.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Run {
  std::string form;
  int events = 0;
  int gap_ms = 0;
  int sent = 0;
  long web_start = 0, own_start = 0;
  WebKitWebView* view = nullptr;
};

long ticks_of(const std::string& pid) {
  std::ifstream f("/proc/" + pid + "/stat");
  const std::string s((std::istreambuf_iterator<char>(f)), {});
  const auto close = s.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream in(s.substr(close + 2));
  std::vector<std::string> fields{std::istream_iterator<std::string>(in), {}};
  return fields.size() > 12 ? std::stol(fields[11]) + std::stol(fields[12]) : 0;
}

// The web and network processes are children of this one.
long children_ticks() {
  long total = 0;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return 0;
  while (const dirent* e = readdir(tasks)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/children");
    std::string child;
    while (f >> child) total += ticks_of(child);
  }
  closedir(tasks);
  return total;
}

double ms(long ticks) { return 1000.0 * static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK)); }

void evaluate(WebKitWebView* view, const std::string& script) {
  webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void deliver(Run& run) {
  const std::string payload = std::to_string(1000 + run.sent++);
  if (run.form == "statement") {
    evaluate(run.view, "if(typeof window.__vandrel_event==='function')window.__vandrel_event(\"session-elapsed\"," +
                           payload + ");void 0;");
  } else if (run.form == "function") {
    evaluate(run.view, "(function(f){if(typeof f==='function')f(\"session-elapsed\"," + payload +
                           ");})(window.__vandrel_event);");
  } else if (run.form == "same-text") {
    evaluate(run.view, "if(typeof window.__vandrel_event==='function')window.__vandrel_event(\"session-elapsed\",1);");
  } else {
    static constexpr char kBody[] =
        "const f = window.__vandrel_event; if (typeof f === 'function') f(name, JSON.parse(payload));";
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&args, "{sv}", "name", g_variant_new_string("session-elapsed"));
    g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(payload.c_str()));
    webkit_web_view_call_async_javascript_function(run.view, kBody, -1, g_variant_builder_end(&args), nullptr, nullptr,
                                                   nullptr, nullptr, nullptr);
  }
}

void on_all_received(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
  auto& run = *static_cast<Run*>(data);
  const double web = ms(children_ticks() - run.web_start), own = ms(ticks_of("self") - run.own_start);
  std::printf("%s %.0f %.0f %.1f\n", run.form.c_str(), web, own, 1000.0 * web / run.events);
  gtk_main_quit();
}

void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  // Past the page's own start-up work.
  g_timeout_add(
      1500,
      [](gpointer data) -> gboolean {
        auto& run = *static_cast<Run*>(data);
        run.web_start = children_ticks();
        run.own_start = ticks_of("self");
        g_timeout_add(
            static_cast<guint>(run.gap_ms),
            [](gpointer data) -> gboolean {
              auto& run = *static_cast<Run*>(data);
              deliver(run);
              return run.sent < run.events ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
            },
            data);
        return G_SOURCE_REMOVE;
      },
      data);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: event_forms statement|function|arguments|same-text EVENTS GAP_MS\n");
    return 2;
  }
  gtk_init(&argc, &argv);
  Run run{argv[1], std::atoi(argv[2]), std::atoi(argv[3])};
  if (run.events <= 0 || run.gap_ms <= 0) return 2;
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(content, "received");
  g_signal_connect(content, "script-message-received::received", G_CALLBACK(on_all_received), &run);
  run.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(run.view));
  gtk_widget_show_all(window);
  g_signal_connect(run.view, "load-changed", G_CALLBACK(on_load), &run);
  // Like the hidden page: it takes the value and draws nothing (while shown, each event's
  // frame costs far more than any difference between the forms).
  const std::string page =
      "<html><body><script>let got = 0, last = 0; window.__vandrel_event = (name, value) => { last = value;"
      " if (++got === " + std::to_string(run.events) + ") window.webkit.messageHandlers.received.postMessage(1); };"
      "</script></body></html>";
  webkit_web_view_load_html(run.view, page.c_str(), "about:blank");
  gtk_main();
  return 0;
}
