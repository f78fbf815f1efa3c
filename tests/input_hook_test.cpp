// The X11 input hook: device classification and the motion rule as pure functions, and the
// real hook on a private Xvfb driven through XTEST with xdotool.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "capture_fixture.hpp"
#include "eventually.hpp"
#include "platform/x11/input_devices.hpp"
#include "platform/x11/x11_input_hook.hpp"

namespace vandrel::platform {
namespace {

using namespace std::chrono_literals;
using testing::run_and_wait;
using testing::Xvfb;

TEST(InputDevices, XtestDevicesAreKnownByTheEndOfTheirName) {
  const struct {
    const char* name;
    bool xtest;
  } cases[] = {
      {"Virtual core XTEST pointer", true},
      {"Virtual core XTEST keyboard", true},
      {"Remote session XTEST pointer", true},  // any slave so named
      {"XTEST keyboard", true},
      {"Virtual core pointer", false},
      {"Virtual core keyboard", false},
      {"Logitech USB Receiver Mouse", false},
      {"AT Translated Set 2 keyboard", false},
      {"Virtual core XTEST pointer (2)", false},  // the name must end there
      {"virtual core xtest keyboard", false},     // X spells it in capitals
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_xtest_device_name(c.name), c.xtest) << '"' << c.name << '"';
}

TEST(InputDevices, TableMarksOnlyXtestSourcesAsInjected) {
  const DeviceTable table({{2, "Virtual core pointer"},
                           {3, "Virtual core keyboard"},
                           {4, "Virtual core XTEST pointer"},
                           {5, "Virtual core XTEST keyboard"},
                           {9, "Wacom Intuos Pen stylus"},
                           {12, "Synergy XTEST keyboard"}});
  for (std::uint16_t id : {4, 5, 12}) EXPECT_TRUE(table.is_injected(id)) << id;
  for (std::uint16_t id : {2, 3, 9, 6, 0}) EXPECT_FALSE(table.is_injected(id)) << id;
  EXPECT_FALSE(DeviceTable().is_injected(4));
}

TEST(InputDevices, MotionCountsOncePerFiftyMillisecondsPerDevice) {
  MotionThrottle throttle;
  const auto t0 = std::chrono::steady_clock::time_point{} + 10s;
  EXPECT_TRUE(throttle.admit(7, t0));
  EXPECT_FALSE(throttle.admit(7, t0));
  EXPECT_FALSE(throttle.admit(7, t0 + 49ms));
  EXPECT_TRUE(throttle.admit(8, t0 + 10ms));  // another device has a window of its own
  EXPECT_TRUE(throttle.admit(7, t0 + 50ms));
  // The window starts again at the last counted event, not at the last seen one.
  EXPECT_FALSE(throttle.admit(7, t0 + 99ms));
  EXPECT_TRUE(throttle.admit(7, t0 + 100ms));
  EXPECT_FALSE(throttle.admit(8, t0 + 59ms));
  EXPECT_TRUE(throttle.admit(8, t0 + 60ms));
}

// A clock that moves only when the test says so.
struct ManualClock {
  std::atomic<std::int64_t> ms{1'000'000};
  SteadyNow now() {
    return [this] { return std::chrono::steady_clock::time_point{} + std::chrono::milliseconds(ms.load()); };
  }
};

struct Counts {
  std::uint64_t mouse, keyboard, injected;
  bool operator==(const Counts&) const = default;
};
Counts counts(const AppState& s) {
  return {s.activity.mouse_events.load(), s.activity.keyboard_events.load(), s.activity.injected_events.load()};
}
std::ostream& operator<<(std::ostream& o, const Counts& c) {
  return o << "{mouse " << c.mouse << ", keyboard " << c.keyboard << ", injected " << c.injected << "}";
}

using testing::eventually;

class InputHookOnXvfb : public ::testing::Test {
 protected:
  void SetUp() override {
    xvfb_ = Xvfb::start("640x480");
    ASSERT_TRUE(xvfb_) << "Xvfb did not start";
  }
  int xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    std::vector<std::string> argv = {"env", "DISPLAY=" + xvfb_->display()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_and_wait(argv);
  }
  std::unique_ptr<InputHook> start() {
    auto hook = start_x11_input_hook(state_, xvfb_->display().c_str(), clock_.now());
    EXPECT_TRUE(hook) << (hook ? "" : hook.error());
    return hook ? std::move(*hook) : nullptr;
  }
  // xdotool waits for the server to take each event, but the hook reads them on its own
  // thread: a key press afterwards is the marker that everything before it was read.
  void settle() {
    const auto before = state_.activity.keyboard_events.load();
    ASSERT_EQ(xdotool({"key", "x"}), 0);
    ASSERT_TRUE(eventually([&] { return state_.activity.keyboard_events.load() > before; }));
  }

  std::unique_ptr<Xvfb> xvfb_;
  AppState state_{":memory:"};
  ManualClock clock_;
};

TEST_F(InputHookOnXvfb, CountsXtestKeysClicksAndMotionAsInjectedInput) {
  auto hook = start();
  ASSERT_TRUE(hook);
  EXPECT_TRUE(hook->running());

  ASSERT_EQ(xdotool({"key", "a", "b", "c"}), 0);
  ASSERT_TRUE(eventually([&] { return state_.activity.keyboard_events.load() == 3; })) << counts(state_);
  ASSERT_EQ(xdotool({"click", "1", "click", "3"}), 0);
  ASSERT_TRUE(eventually([&] { return state_.activity.mouse_events.load() == 2; })) << counts(state_);
  EXPECT_EQ(counts(state_), (Counts{2, 3, 5}));

  // With the clock standing still, a burst of motion counts once.
  ASSERT_EQ(xdotool({"mousemove_relative", "3", "0", "mousemove_relative", "3", "0", "mousemove_relative", "3", "0"}),
            0);
  settle();
  EXPECT_EQ(counts(state_), (Counts{3, 4, 7}));
  // 49 ms later the window is still shut; at 50 ms it opens again.
  clock_.ms += 49;
  ASSERT_EQ(xdotool({"mousemove_relative", "0", "3"}), 0);
  settle();
  EXPECT_EQ(counts(state_), (Counts{3, 5, 8}));
  clock_.ms += 1;
  ASSERT_EQ(xdotool({"mousemove_relative", "0", "3", "mousemove_relative", "0", "3"}), 0);
  settle();
  EXPECT_EQ(counts(state_), (Counts{4, 6, 10}));
  // Releases are not counted: a held key counts once.
  ASSERT_EQ(xdotool({"keydown", "shift"}), 0);
  ASSERT_EQ(xdotool({"keyup", "shift"}), 0);
  settle();
  EXPECT_EQ(counts(state_), (Counts{4, 8, 12}));
}

TEST_F(InputHookOnXvfb, StopEndsCountingAndAFreshHookCountsAgain) {
  auto hook = start();
  ASSERT_TRUE(hook);
  settle();
  hook->stop();
  EXPECT_FALSE(hook->running());
  const Counts stopped = counts(state_);

  // The thread is gone, so nothing can count these.
  ASSERT_EQ(xdotool({"key", "a", "b", "click", "1"}), 0);
  EXPECT_EQ(counts(state_), stopped);
  hook->stop();  // a second stop is harmless
  hook.reset();

  auto again = start();
  ASSERT_TRUE(again);
  ASSERT_EQ(xdotool({"key", "q"}), 0);
  ASSERT_TRUE(eventually([&] { return state_.activity.keyboard_events.load() == stopped.keyboard + 1; }))
      << counts(state_);
  EXPECT_EQ(state_.activity.injected_events.load(), stopped.injected + 1);
}

TEST_F(InputHookOnXvfb, LosingTheServerEndsTheHookButNotTheProcess) {
  // Once this server is gone its number must stay free, so that the start below finds no
  // server there: parallel tests' own servers are never given a number this far up.
  xvfb_ = Xvfb::start_apart("640x480");
  ASSERT_TRUE(xvfb_) << "Xvfb did not start";
  auto hook = start();
  ASSERT_TRUE(hook);
  settle();
  const std::string display = xvfb_->display();
  xvfb_.reset();  // the server goes away under the hook

  ASSERT_TRUE(eventually([&] { return !hook->running(); }));
  hook->stop();
  hook.reset();
  // Still here, and a new start on the dead display is an error value.
  auto dead = start_x11_input_hook(state_, display.c_str());
  ASSERT_FALSE(dead);
  EXPECT_EQ(dead.error(), "no X display could be opened");
}

TEST(InputHook, NoDisplayIsAnErrorValue) {
  AppState state(":memory:");
  auto hook = start_x11_input_hook(state, "not a display name");
  ASSERT_FALSE(hook);
  EXPECT_EQ(hook.error(), "no X display could be opened");
}

}  // namespace
}  // namespace vandrel::platform
