#include <malloc.h>
#include <time.h>

#include "core/log.hpp"
#include "core/time.hpp"
#include "db/db.hpp"
#include "http/http.hpp"
#include "screenshot/screenshot.hpp"

namespace vandrel::screenshot {
namespace {

namespace fs = std::filesystem;

json skipped_answer() { return json{{"reason", "session_paused"}, {"skipped", true}}; }

bool valid_utf8(std::string_view s) {
  static constexpr std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xe0) == 0xc0) {
      n = 1, cp = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
      n = 2, cp = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
      n = 3, cp = c & 0x07;
    } else {
      return false;
    }
    if (i + n >= s.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xc0) != 0x80) return false;
      cp = cp << 6 | (cc & 0x3f);
    }
    if (cp < kMin[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    i += n + 1;
  }
  return true;
}

// Steps shared by both offline paths: keep the PNG as a file and queue it with its metadata.
Status queue_offline(const AppState& state, const fs::path& data_dir, const std::string& session_id,
                     std::span<const std::uint8_t> png, const std::string& captured_at,
                     const std::string& filename) {
  auto path = save_to_temp(data_dir, png);
  if (!path) return fail(path.error());
  ordered_json metadata;
  metadata["capturedAt"] = captured_at;
  metadata["fileSizeBytes"] = png.size();
  metadata["filename"] = filename;
  if (auto s = db::queue_screenshot(state.db_path, session_id, path->string(), metadata.dump()); !s)
    return fail(s.error());
  return {};
}

http::Headers api_headers(const std::string& auth) {
  return {{"Authorization", auth}, {"Content-Type", "application/json"}};
}

// Request bodies never throw on a stray byte in a stored id: it is replaced instead.
std::string compact(const json& body) { return body.dump(-1, ' ', false, json::error_handler_t::replace); }

// A 2xx body as JSON: a body that was cut short fails with the client's text, a malformed
// one with the parser's.
Result<json> answer_json(const http::Response& r) {
  if (r.body_error) return fail(*r.body_error);
  return parse_json_limited(r.body);
}

// The steps after an address was issued: the object upload and the confirmation. The
// confirmation's answer, or the failure text of the first step that failed.
Result<json> deliver(const http::Response& address, const std::string& org_url, const std::string& auth,
                     std::span<const std::uint8_t> png) {
  auto issued = answer_json(address);
  if (!issued) return fail(issued.error());
  const auto member = [&](std::string_view key) { return string_member(*issued, key); };
  const auto upload_url = member("uploadUrl");
  if (!upload_url) return fail("Missing uploadUrl in response");
  const auto screenshot_id = member("screenshotId");
  if (!screenshot_id) return fail("Missing screenshotId in response");
  const auto storage_key = member("storageKey");
  if (!storage_key) return fail("Missing storageKey in response");

  // The presigned address carries its own credentials: no Authorization goes with it, and the
  // client's error texts never include it.
  auto put = http::perform(
      {.method = "PUT", .url = *upload_url, .headers = {{"Content-Type", "image/png"}}, .body_bytes = png});
  if (!put) return fail("Failed to upload to R2: " + put.error());
  if (!put->ok()) return fail("R2 upload failed with status: " + http::status_text(put->status));

  json confirm_body{{"fileSizeBytes", png.size()}, {"screenshotId", *screenshot_id}, {"storageKey", *storage_key}};
  auto confirm = http::perform({.method = "POST",
                                .url = org_url + "/screenshots/confirm",
                                .headers = api_headers(auth),
                                .body = compact(confirm_body)});
  if (!confirm) return fail("Failed to confirm screenshot: " + confirm.error());
  if (!confirm->ok()) return fail("Confirm failed: " + confirm->text_or_empty());
  return answer_json(*confirm);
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
  const std::optional<std::string> session_id = state.current_session_id.get();
  if (!session_id) return fail("No active session");
  const std::optional<std::string> auth = state.get_auth_header();
  if (!auth) return fail("Not authenticated");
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

  json address_body{
      {"capturedAt", captured_at}, {"contentType", "image/png"}, {"filename", filename}, {"sessionId", *session_id}};
  auto address = http::perform({.method = "POST",
                                .url = *org_url + "/screenshots/upload-url",
                                .headers = api_headers(*auth),
                                .body = compact(address_body)});
  if (!address) {
    log::warn(log::kScreenshot, "Cannot reach API for screenshot upload, queuing offline: {}", address.error());
    if (auto q = queue_offline(state, data_dir, *session_id, shot->png, captured_at, filename); !q)
      return fail(q.error());
    return json{{"status", "queued_offline"}};
  }
  if (!address->ok()) {
    const std::string text = address->text_or_empty();
    log::error(log::kScreenshot, "Failed to get upload URL: {} {}", http::status_text(address->status), text);
    if (auto q = queue_offline(state, data_dir, *session_id, shot->png, captured_at, filename); !q)
      return fail(q.error());
    return json{{"error", text}, {"status", "queued_offline"}};
  }
  auto answer = deliver(*address, *org_url, *auth, shot->png);
  if (!answer) {
    // The capture was taken: whatever went wrong after the address, the retry sends it again.
    // The answer stays this failure; a queue that fails too is only logged.
    if (auto q = queue_offline(state, data_dir, *session_id, shot->png, captured_at, filename); !q)
      log::warn(log::kScreenshot, "Could not queue the screenshot for a later upload: {}", q.error());
    return fail(answer.error());
  }

  json result = std::move(*answer);
  if (result.is_object() && result.size() == 1 && result.contains("data")) result = json(result["data"]);
  if (result.is_object()) {
    if (thumbnail_path) result["thumbnailPath"] = *thumbnail_path;
    if (!result.contains("capturedAt")) result["capturedAt"] = captured_at;
  }
  log::info(log::kScreenshot, "Screenshot captured and uploaded successfully");
  return result;
}

}  // namespace vandrel::screenshot
