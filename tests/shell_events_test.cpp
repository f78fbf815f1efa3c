// The shell in this process with the real page in the real WebKit: events emitted from many
// threads reach the page in each emitter's order, with their names and payloads intact.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "shell/shell.hpp"
#include "shell_subprocess.hpp"

using namespace vandrel;
using namespace std::chrono_literals;

namespace {

constexpr int kThreads = 4;
constexpr int kPerThread = 250;

// Stands between the page's bridge and the shell: records every event in `got`, passes it on,
// then runs `on_event` (with `name`, `payload`, `got` and `post` in scope); tells the shell once
// the page is up.
std::string recorder(const std::string& on_event) {
  return R"js((() => {
  const got = [];
  let bridge = null;
  const post = (cmd, args) => window.webkit.messageHandlers.vandrel.postMessage({ cmd, args });
  Object.defineProperty(window, '__vandrel_event', {
    configurable: true,
    get: () => (name, payload) => {
      got.push([name, payload]);
      if (bridge) { try { bridge(name, payload); } catch (e) {} }
)js" + on_event + R"js(
    },
    set: (f) => { bridge = f; },
  });
  window.addEventListener('load', () => post('test_page_ready', {}));
})();)js";
}

// Reports once all events are in.
std::string counting_recorder(int expected) {
  return recorder("if (got.length === " + std::to_string(expected) + ") post('test_events_done', { got });");
}

// Also records command answers in arrival order: "ask" makes a call and "poll" a call whose
// answer passes held events, each answer makes another, and the clock's value 8 ends the exchange.
const std::string kHiddenRecorder = recorder(R"js(
      if (name === 'ask')
        post('test_call', {}).then((answer) => {
          got.push(['answer', answer]);
          post('test_answered', {});
        });
      if (name === 'poll')
        post('test_poll', {}).then((answer) => {
          got.push(['poll answer', answer]);
          post('test_polled', {});
        });
      if (name === 'session-elapsed' && payload === 8) post('test_events_done', { got });)js");

std::vector<GtkWidget*> page_windows() {
  std::vector<GtkWidget*> found;
  GList* all = gtk_window_list_toplevels();
  for (GList* w = all; w != nullptr; w = w->next)
    if (WEBKIT_IS_WEB_VIEW(gtk_bin_get_child(GTK_BIN(w->data)))) found.push_back(GTK_WIDGET(w->data));
  g_list_free(all);
  return found;
}

// The window of this test's shell: windows of earlier tests in this process stay open.
GtkWidget* new_page_window(const std::vector<GtkWidget*>& earlier) {
  for (GtkWidget* w : page_windows())
    if (std::find(earlier.begin(), earlier.end(), w) == earlier.end()) return w;
  return nullptr;
}

void use_test_display(vandrel::testing::TempDir& data) {
  const std::string display = vandrel::testing::test_display();
  ASSERT_FALSE(display.empty());
  setenv("DISPLAY", display.c_str(), 1);
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
  setenv("XDG_DATA_HOME", data.path().c_str(), 1);
}

// The page's report of what it received ends the main loop.
bool took_report(dispatch::Call& call, json& received) {
  if (call.name != "test_events_done") return false;
  received = call.args["got"];
  call.responder->resolve("null");
  gtk_main_quit();
  return true;
}

// A deadline for the whole exchange: the main loop ends either way.
void end_main_loop_within(unsigned seconds) {
  g_timeout_add_seconds(seconds, [](gpointer) -> gboolean { gtk_main_quit(); return G_SOURCE_REMOVE; }, nullptr);
}

shell::Context test_context() {
  shell::Context c;
  c.product_name = "Vandrel";
  c.version = "0.1.1";
  c.identifier = "com.vandrel.desktop";
  c.window = {"main", "index.html", "Vandrel", 1200, 800, 900, 600, true, true};
  c.page_files = generated::page_files();
  return c;
}

}  // namespace

TEST(ShellEvents, ArriveInOrderPerEmitterWithPayloadsIntact) {
  vandrel::testing::TempDir data;
  use_test_display(data);

  // Every kind of payload the loops send (the session clock is a bare number), and names and
  // texts that would break out of a script if they were pasted into one.
  const std::vector<std::pair<std::string, json>> cases = {
      {"odd", {{"text", "</script><script>x()</script>\u2028\u2029'\"\\"}, {"n", -1.5}, {"list", {1, nullptr}}}},
      {"session-elapsed", 128},
      {"large", 9007199254740991},
      {"text", "a\nb\u00e9\u2603\U0001F600"},
      {"nothing", nullptr},
      {"flag", false},
      {"list", json::array({json::object(), json::array(), ""})},
      {"na'me\"\\);x(", json::object()},
  };
  const int expected = static_cast<int>(cases.size()) + kThreads * kPerThread;
  const std::string script = counting_recorder(expected);

  json received;
  std::atomic<bool> emitted_early{false};
  std::vector<std::thread> emitters;
  shell::AppHandle* handle = nullptr;

  shell::Builder builder;
  builder.plugin({"recorder", script, nullptr})
      .setup([&](shell::AppHandle& app) -> Status {
        handle = &app;
        // Before the page exists: dropped without harm.
        emitted_early = static_cast<bool>(app.emit("early", json::object()));
        return {};
      })
      .invoke_handler([&](shell::AppHandle& app) -> shell::CommandHandler {
        return [&](dispatch::Call& call) {
          if (call.name == "test_page_ready") {
            call.responder->resolve("null");
            for (const auto& [name, payload] : cases) app.emit(name, payload);
            for (int t = 0; t < kThreads; ++t)
              emitters.emplace_back([&app, t] {
                for (int i = 0; i < kPerThread; ++i) app.emit("tick-" + std::to_string(t), json{{"i", i}});
              });
            return true;
          }
          return took_report(call, received);
        };
      });
  end_main_loop_within(60);
  ASSERT_TRUE(builder.run(test_context()));
  for (auto& t : emitters) t.join();

  EXPECT_TRUE(emitted_early);
  ASSERT_NE(handle, nullptr);
  ASSERT_EQ(received.size(), static_cast<std::size_t>(expected)) << received.dump().substr(0, 400);
  for (std::size_t k = 0; k < cases.size(); ++k)
    EXPECT_EQ(received[k], json::array({cases[k].first, cases[k].second})) << "case " << k;
  std::vector<int> next(kThreads, 0);
  for (std::size_t k = cases.size(); k < received.size(); ++k) {
    const std::string name = received[k][0];
    ASSERT_TRUE(name.starts_with("tick-")) << name;
    const int t = std::stoi(name.substr(5));
    EXPECT_EQ(received[k][1]["i"], next[t]) << "emitter " << t << " out of order";
    ++next[t];
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kPerThread);
}

// While the window is hidden a latest-only event keeps just its last value. That value still
// comes before any later event, before a command's answer and when the window shows again;
// other events are never held, and a shown window gets every value.
TEST(ShellEvents, LatestOnlyEventsWaitWhileHiddenAndNeverArriveOutOfOrder) {
  vandrel::testing::TempDir data;
  use_test_display(data);
  json received;
  bool window_was_mapped = false;
  // The page's own calls stay unanswered until the end, and its subscriptions' answers pass held
  // events, so that only the exchange below decides when what is held is handed over.
  std::vector<std::shared_ptr<dispatch::Responder>> unanswered;
  const std::vector<GtkWidget*> earlier = page_windows();
  shell::Builder builder;
  builder.plugin({"recorder", kHiddenRecorder, nullptr})
      .invoke_handler([&](shell::AppHandle& app) -> shell::CommandHandler {
        return [&](dispatch::Call& call) {
          if (!call.name.starts_with("test_")) {
            unanswered.push_back(call.responder);
            return true;
          }
          const auto elapsed = [&](int n) { app.emit("session-elapsed", json(n)); };
          GtkWidget* window = new_page_window(earlier);
          if (call.name == "test_page_ready") {
            call.responder->resolve("null");
            window_was_mapped = window != nullptr && gtk_widget_get_mapped(window);
            if (!window_was_mapped) {
              gtk_main_quit();
              return true;
            }
            gtk_widget_hide(window);
            for (int n = 1; n <= 3; ++n) elapsed(n);
            app.emit("marker", json("m"));
            elapsed(4);
            elapsed(5);
            app.emit("ask", json(nullptr));
            return true;
          }
          if (call.name == "test_call") {
            elapsed(6);
            elapsed(7);
            call.responder->resolve("\"yes\"");
            return true;
          }
          if (call.name == "test_answered") {
            call.responder->resolve("null");
            app.emit("poll", json(nullptr));
            return true;
          }
          if (call.name == "test_poll") {
            elapsed(8);
            call.responder->resolve("\"idle\"");
            return true;
          }
          if (call.name == "test_polled") {
            call.responder->resolve("null");
            gtk_widget_show(window);
            return true;
          }
          if (call.name == "test_events_done") unanswered.clear();
          return took_report(call, received);
        };
      });
  end_main_loop_within(60);
  shell::Context context = test_context();
  context.latest_only_events = {"session-elapsed"};
  context.answers_past_held_events = {"test_poll", "plugin:event|listen", "plugin:event|unlisten", "plugin:app|version"};
  ASSERT_TRUE(builder.run(std::move(context)));

  ASSERT_TRUE(window_was_mapped);
  // 7 was held when the answer was given, so it comes first, though the window is still hidden;
  // 8 was held when the poll was answered, and waits past that answer until the window shows.
  const json expected = json::parse(R"([["session-elapsed",3],["marker","m"],["session-elapsed",5],["ask",null],
    ["session-elapsed",7],["answer","\"yes\""],["poll",null],["poll answer","\"idle\""],["session-elapsed",8]])");
  EXPECT_EQ(received, expected) << received.dump();
}
