#include "platform/permission.hpp"

#include <system_error>

#include "core/log.hpp"
#include "platform/process.hpp"
#include "screenshot/screenshot.hpp"

namespace vandrel::screenshot {

std::atomic<bool> PERMISSION_REQUESTED_ONCE{false};

json to_json(const ScreenRecordingPermissionStatus& status) {
  json out;
  out["hasPermission"] = status.has_permission;
  out["needsRestart"] = status.needs_restart;
  out["message"] = status.message ? json(*status.message) : json(nullptr);
  return out;
}

bool screen_recording_preflight() { return platform::screen_capture_preflight(); }

Result<std::filesystem::path> current_exe() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(ec.message());
  return path;
}

bool check_screen_recording_permission_fresh() { return check_screen_recording_permission_fresh(current_exe); }

bool check_screen_recording_permission_fresh(const ExeResolver& resolve_exe) {
  auto exe = resolve_exe();
  if (!exe) {
    log::warn(log::kScreenshot, "Failed to resolve current_exe for fresh permission check: {}", exe.error());
    return screen_recording_preflight();
  }
  auto child = platform::spawn(exe->string(), {kCheckPermissionFlag}, platform::ChildStdio::null);
  if (!child) {
    log::warn(log::kScreenshot, "Failed to spawn fresh permission check: {}", child.error());
    return screen_recording_preflight();
  }
  auto status = child->wait();
  if (!status) {
    log::warn(log::kScreenshot, "Failed to spawn fresh permission check: {}", status.error());
    return screen_recording_preflight();
  }
  return status->success();
}

FreshPermissionCheck::FreshPermissionCheck(ExeResolver resolve_exe, std::function<bool()> grant_lasts)
    : resolve_exe_(std::move(resolve_exe)), grant_lasts_(std::move(grant_lasts)) {}

bool FreshPermissionCheck::operator()() {
  if (granted_.load()) return true;
  const bool granted = check_screen_recording_permission_fresh(resolve_exe_);
  if (granted && grant_lasts_ && grant_lasts_()) granted_.store(true);
  return granted;
}

ScreenRecordingPermissionStatus request_screen_recording_permission_status() {
  const ScreenRecordingPermissionStatus granted{.has_permission = true, .needs_restart = false, .message = {}};
  if (screen_recording_preflight()) return granted;
  if (!PERMISSION_REQUESTED_ONCE.exchange(true) && platform::request_screen_capture_access()) return granted;
  platform::open_screen_recording_settings();
  return {.has_permission = false, .needs_restart = false, .message = kPermissionMessage};
}

}  // namespace vandrel::screenshot
