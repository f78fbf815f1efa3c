#include "platform/process.hpp"
#include "screenshot/screenshot.hpp"

namespace vandrel::screenshot {

namespace {
constexpr const char* kNoticeTitle = "Screenshot captured";
constexpr const char* kNoticeMessage = "Vandrel just captured a screenshot of your workspace.";
}  // namespace

void notify_capture(const AppState& state) { notify_capture(state, "notify-send"); }

void notify_capture(const AppState& state, const std::string& program) {
  if (!state.settings.notify_on_screenshot.load()) return;
  // Title and message go to the notifier as two arguments of their own, so nothing needs quoting.
  (void)platform::spawn_detached(program, {kNoticeTitle, kNoticeMessage});
}

}  // namespace vandrel::screenshot
