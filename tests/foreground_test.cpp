// The X11 foreground sampler against a private Xvfb. Xvfb has no window manager, so the test
// plays its part: it makes the windows and names the active one on the root with xprop.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "capture_fixture.hpp"
#include "platform/x11/x11_foreground.hpp"
#include "tracking/tracking.hpp"
#include "support/temp_dir.hpp"

namespace vandrel::platform {
namespace {

namespace fs = std::filesystem;
using testing::run_and_wait;
using testing::Xvfb;

// Test desktop entries, in place before GIO first reads the data folders.
class DesktopEntries : public ::testing::Environment {
 public:
  void SetUp() override {
    root_ = tmp_.emplace("vandrel-entries").path();
    fs::create_directories(root_ / "share" / "applications");
    fs::create_directories(root_ / "home");
    write("vandrel-notes.desktop", "Notes Deluxe", "NotesWin");
    write("vandrel-editor.desktop", "Editor Pro", "");
    setenv("XDG_DATA_DIRS", (root_ / "share").c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ / "home").c_str(), 1);
  }
  void TearDown() override { tmp_.reset(); }

 private:
  void write(const std::string& file, const std::string& name, const std::string& wm_class) {
    std::ofstream out(root_ / "share" / "applications" / file);
    out << "[Desktop Entry]\nType=Application\nName=" << name << "\nExec=/bin/true\n";
    if (!wm_class.empty()) out << "StartupWMClass=" << wm_class << "\n";
  }
  std::optional<vandrel::testing::TempDir> tmp_;
  fs::path root_;
};
const auto* const kEntries = ::testing::AddGlobalTestEnvironment(new DesktopEntries);

// Windows with chosen properties, on their own connection, up while this lives.
class Windows {
 public:
  explicit Windows(const std::string& display) : conn_(xcb_connect(display.c_str(), nullptr)) {
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(conn_.get())).data;
  }
  xcb_window_t make() {
    const xcb_window_t w = xcb_generate_id(conn_.get());
    xcb_create_window(conn_.get(), XCB_COPY_FROM_PARENT, w, screen_->root, 0, 0, 50, 50, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, 0, nullptr);
    sync();
    return w;
  }
  void set(xcb_window_t w, const char* property, const char* type, std::string_view bytes) {
    xcb_change_property(conn_.get(), XCB_PROP_MODE_REPLACE, w, atom(property), atom(type), 8,
                        static_cast<std::uint32_t>(bytes.size()), bytes.data());
    sync();
  }
  void set_pid(xcb_window_t w, std::uint32_t pid) {
    xcb_change_property(conn_.get(), XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
    sync();
  }
  void destroy(xcb_window_t w) {
    xcb_destroy_window(conn_.get(), w);
    sync();
  }

 private:
  xcb_atom_t atom(const char* name) {
    XcbReply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(
        conn_.get(), xcb_intern_atom(conn_.get(), 0, static_cast<std::uint16_t>(strlen(name)), name), nullptr));
    return r ? r->atom : XCB_ATOM_NONE;
  }
  void sync() { free(xcb_get_input_focus_reply(conn_.get(), xcb_get_input_focus(conn_.get()), nullptr)); }

  XcbConnection conn_;
  xcb_screen_t* screen_ = nullptr;
};

// A child that only waits, so a window can name a live process.
class Sleeper {
 public:
  Sleeper() {
    char a0[] = "sleep", a1[] = "60";
    char* argv[] = {a0, a1, nullptr};
    posix_spawnp(&pid_, "sleep", nullptr, nullptr, argv, environ);
  }
  ~Sleeper() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

class ForegroundOnXvfb : public ::testing::Test {
 protected:
  void SetUp() override {
    xvfb_ = Xvfb::start("640x480");
    ASSERT_TRUE(xvfb_) << "Xvfb did not start";
    windows_.emplace(xvfb_->display());
    sampler_.emplace(xvfb_->display(), std::chrono::milliseconds(500));
  }
  void activate(xcb_window_t w) {
    ASSERT_EQ(run_and_wait({"xprop", "-display", xvfb_->display(), "-root", "-f", "_NET_ACTIVE_WINDOW", "32x", "-set",
                            "_NET_ACTIVE_WINDOW", std::to_string(w)}),
              0);
  }
  std::optional<ForegroundWindow> read() { return sampler_->read(); }

  std::unique_ptr<Xvfb> xvfb_;
  std::optional<Windows> windows_;
  std::optional<X11Foreground> sampler_;
};

using namespace std::string_literals;
using Expected = std::optional<std::pair<std::string, std::string>>;  // application, title

std::optional<std::pair<std::string, std::string>> flat(const std::optional<ForegroundWindow>& w) {
  if (!w) return std::nullopt;
  return std::pair{w->app_name, w->title};
}

TEST_F(ForegroundOnXvfb, AnswersFromClassDesktopEntryPidAndTitle) {
  Sleeper sleeper;
  struct Case {
    const char* name;
    std::string wm_class;           // empty: none set
    std::optional<std::string> net_wm_name;
    std::optional<std::string> wm_name;
    bool with_pid;
    Expected expected;
  };
  const Case cases[] = {
      {"class only", "xterm\0XTerm\0"s, "Shell — ü"s, std::nullopt, false, std::pair{"XTerm"s, "Shell — ü"s}},
      {"class of a desktop entry's StartupWMClass", "notes\0noteswin\0"s, "Today"s, std::nullopt, false,
       std::pair{"Notes Deluxe"s, "Today"s}},
      {"class of a desktop entry's file name", "ed\0Vandrel-Editor\0"s, "main.cpp"s, std::nullopt, true,
       std::pair{"Editor Pro"s, "main.cpp"s}},
      {"pid only, title from WM_NAME", "", std::nullopt, "legacy title"s, true, std::pair{"sleep"s, "legacy title"s}},
      {"_NET_WM_NAME before WM_NAME", "a\0App\0"s, "new"s, "old"s, false, std::pair{"App"s, "new"s}},
      {"no title at all", "a\0App\0"s, std::nullopt, std::nullopt, false, std::pair{"App"s, ""s}},
      {"neither class nor pid", "", "Orphan"s, std::nullopt, false, std::nullopt},
      {"a title that is not UTF-8", "a\0App\0"s, "Caf\xe9 menu"s, std::nullopt, false,
       std::pair{"App"s, "Caf\xef\xbf\xbd menu"s}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const xcb_window_t w = windows_->make();
    if (!c.wm_class.empty()) windows_->set(w, "WM_CLASS", "STRING", c.wm_class);
    if (c.net_wm_name) windows_->set(w, "_NET_WM_NAME", "UTF8_STRING", *c.net_wm_name);
    if (c.wm_name) windows_->set(w, "WM_NAME", "STRING", *c.wm_name);
    if (c.with_pid) windows_->set_pid(w, static_cast<std::uint32_t>(sleeper.pid()));
    activate(w);
    EXPECT_EQ(flat(read()), c.expected);
  }
}

TEST_F(ForegroundOnXvfb, NoActiveWindowOrWindowZeroIsNoSample) {
  EXPECT_EQ(read(), std::nullopt);  // the root has no _NET_ACTIVE_WINDOW yet
  activate(0);
  EXPECT_EQ(read(), std::nullopt);
}

TEST_F(ForegroundOnXvfb, ActiveWindowDestroyedBetweenTwoReads) {
  const xcb_window_t w = windows_->make();
  windows_->set(w, "WM_CLASS", "STRING", "x\0Gone\0"s);
  activate(w);
  EXPECT_EQ(flat(read()), (Expected{{"Gone", ""}}));
  windows_->destroy(w);  // the root still names it: no window manager tidies up
  EXPECT_EQ(read(), std::nullopt);
  // The X error left the connection usable.
  const xcb_window_t next = windows_->make();
  windows_->set(next, "WM_CLASS", "STRING", "y\0Next\0"s);
  activate(next);
  EXPECT_EQ(flat(read()), (Expected{{"Next", ""}}));
}

TEST_F(ForegroundOnXvfb, AWedgedServerTimesOutAndTheNextReadReconnects) {
  const xcb_window_t w = windows_->make();
  windows_->set(w, "WM_CLASS", "STRING", "x\0Steady\0"s);
  activate(w);
  ASSERT_EQ(flat(read()), (Expected{{"Steady", ""}}));

  ASSERT_EQ(kill(xvfb_->pid(), SIGSTOP), 0);
  EXPECT_EQ(read(), std::nullopt);  // returns (the reply timeout) instead of waiting for good
  ASSERT_EQ(kill(xvfb_->pid(), SIGCONT), 0);
  EXPECT_EQ(flat(read()), (Expected{{"Steady", ""}}));
}

TEST(Foreground, ALostServerIsReplacedOnALaterRead) {
  auto first = Xvfb::start("320x240");
  auto second = Xvfb::start("320x240");
  ASSERT_TRUE(first && second);
  Windows windows(second->display());
  const xcb_window_t w = windows.make();
  windows.set(w, "WM_CLASS", "STRING", "b\0OnSecond\0"s);
  ASSERT_EQ(run_and_wait({"xprop", "-display", second->display(), "-root", "-f", "_NET_ACTIVE_WINDOW", "32x", "-set",
                          "_NET_ACTIVE_WINDOW", std::to_string(w)}),
            0);

  // $DISPLAY is read at each connect, so a reconnect lands on the second server.
  const char* saved = getenv("DISPLAY");
  const std::string restore = saved ? saved : "";
  setenv("DISPLAY", first->display().c_str(), 1);
  X11Foreground sampler;
  EXPECT_EQ(sampler.read(), std::nullopt);  // connected; nothing active there
  first.reset();
  setenv("DISPLAY", second->display().c_str(), 1);
  EXPECT_EQ(sampler.read(), std::nullopt);  // finds the connection dead
  EXPECT_EQ(flat(sampler.read()), (Expected{{"OnSecond", ""}}));
  if (saved) setenv("DISPLAY", restore.c_str(), 1);
  else unsetenv("DISPLAY");
}

TEST(Foreground, SampleOfThePlatformIsAnAppWithoutUrl) {
  const auto s = tracking::as_sample(ForegroundWindow{"Editor Pro", "main.cpp"});
  ASSERT_TRUE(s);
  EXPECT_EQ(s->app_name, "Editor Pro");
  EXPECT_EQ(s->window_title, "main.cpp");
  EXPECT_EQ(s->category, "app");
  EXPECT_EQ(s->url, std::nullopt);
  EXPECT_EQ(tracking::as_sample(std::nullopt), std::nullopt);
}

TEST(Foreground, WithoutADisplayThereIsNoSample) {
  X11Foreground sampler(std::string("not a display name"));
  EXPECT_EQ(sampler.read(), std::nullopt);
  EXPECT_EQ(sampler.read(), std::nullopt);
}

}  // namespace
}  // namespace vandrel::platform
