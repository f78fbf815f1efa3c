#include <malloc.h>
#include <time.h>

#include "api/answer.hpp"
#include "api/client.hpp"
#include "core/log.hpp"
#include "core/time.hpp"
#include "core/utf8.hpp"
#include "db/db.hpp"
#include "http/http.hpp"
#include "screenshot/deliver.hpp"
#include "screenshot/screenshot.hpp"

namespace vandrel::screenshot {
namespace {

namespace fs = std::filesystem;

json skipped_answer() { return json{{"reason", "session_paused"}, {"skipped", true}}; }

// Steps shared by both offline paths: keep the PNG as a file and queue it with its metadata.
// A capture that cannot be kept says so ("Not saved: the disk is full").
Status queue_offline(const AppState& state, const fs::path& data_dir, const std::string& session_id,
                     std::span<const std::uint8_t> png, const std::string& captured_at,
                     const std::string& filename, const Clock& clock) {
  auto path = save_to_temp(data_dir, png);
  if (!path) return fail(api::not_saved(path.error()));
  ordered_json metadata;
  metadata["capturedAt"] = captured_at;
  metadata["fileSizeBytes"] = png.size();
  metadata["filename"] = filename;
  if (auto s = db::queue_screenshot(state.db_path, session_id, path->string(), metadata.dump(), clock); !s)
    return fail(api::not_saved(s.error()));
  return {};
}

// Hands the memory a capture freed back to the system once everything of it is gone: the
// request bodies and client buffers of an upload come from the arena of whichever runtime
// thread ran it, and each such arena would otherwise keep its largest capture for good.
struct ReturnFreedMemory {
  ReturnFreedMemory() = default;
  ReturnFreedMemory(const ReturnFreedMemory&) = delete;
  ReturnFreedMemory& operator=(const ReturnFreedMemory&) = delete;
  ~ReturnFreedMemory() { malloc_trim(0); }
};

}  // namespace

std::string file_stamp(std::chrono::system_clock::time_point t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", &tm);
  return buf;
}

Result<json> capture_and_upload(AppState& state) { return capture_and_upload(state, UploadOptions{}); }

Result<json> capture_and_upload(AppState& state, const UploadOptions& options, const Clock& clock) {
  if (state.session_paused()) return skipped_answer();
  const std::optional<std::string> session_id = state.session.current_session_id.get();
  if (!session_id) return fail("No active session");
  const std::optional<std::string> auth = state.get_auth_header();
  if (!auth) return fail(std::string(api::kNotAuthenticated));
  const std::optional<std::string> org_url = state.get_org_url("");
  if (!org_url) return fail("No org selected");

  const ReturnFreedMemory trim;  // declared before the capture, so it runs after its release
  auto shot = capture_with_thumbnail(options.capture);
  if (!shot) return fail(shot.error());
  const auto captured = clock.now();
  notify_capture(state, options.notifier);
  const std::string captured_at = rfc3339_utc(captured);
  const std::string filename = "screenshot_" + file_stamp(captured) + ".png";
  const std::string thumbnail_id = new_uuid();
  const fs::path data_dir = fs::path(state.db_path).parent_path();

  std::optional<std::string> thumbnail_path;
  shot->image = {};  // the pixels are not needed past the thumbnail
  if (auto t = save_thumbnail(data_dir, *shot->thumbnail, thumbnail_id); t && valid_utf8(t->string()))
    thumbnail_path = t->string();
  shot->thumbnail.reset();

  auto answer = deliver({.org_url = *org_url,
                         .auth = *auth,
                         .session_id = *session_id,
                         .captured_at = captured_at,
                         .filename = filename,
                         .png = shot->png,
                         .timeouts = options.timeouts},
                        kFreshCapture);
  if (!answer) {
    const DeliveryFailure& failure = answer.error();
    const auto queue = [&] { return queue_offline(state, data_dir, *session_id, shot->png, captured_at, filename, clock); };
    if (failure.step == DeliveryStep::address) {
      json queued{{"status", "queued_offline"}};
      if (failure.error.kind() == ErrorKind::refused) {
        log::error(log::kScreenshot, "Failed to get upload URL: {} {}", http::status_text(failure.error.status()),
                   failure.error.text());
        queued["error"] = failure.error.text();
      } else {
        log::warn(log::kScreenshot, "Cannot reach API for screenshot upload, queuing offline: {}",
                  failure.error.text());
      }
      if (auto q = queue(); !q) return fail(std::move(q.error()));
      return queued;
    }
    // The capture was taken: whatever went wrong after the address, the retry sends it again.
    // The answer stays this failure; a queue that fails too is only logged.
    if (auto q = queue(); !q)
      log::warn(log::kScreenshot, "Could not queue the screenshot for a later upload: {}", q.error());
    return fail(failure.error);
  }

  json result = api::unwrap_data(std::move(*answer));
  if (result.is_object()) {
    if (thumbnail_path) result["thumbnailPath"] = *thumbnail_path;
    if (!result.contains("capturedAt")) result["capturedAt"] = captured_at;
  }
  log::info(log::kScreenshot, "Screenshot captured and uploaded successfully");
  return result;
}

}  // namespace vandrel::screenshot
