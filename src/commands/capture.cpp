// Screenshot and permission commands: capture now, a trial capture, and the screen-recording
// permission state and request.
#include "commands/capture.hpp"

#include <fmt/format.h>

#include "commands/rows.hpp"
#include "db/db.hpp"
#include "sync/sync_loop.hpp"

namespace vandrel::commands {

using dispatch::answer;
using dispatch::Context;
using dispatch::Mode;
using dispatch::Row;

namespace {

bool is_skipped(const json& result) {
  if (!result.is_object()) return false;
  auto it = result.find("skipped");
  return it != result.end() && *it == json(true);
}

Result<std::string> take_screenshot(AppState& state, const screenshot::UploadOptions& options) {
  if (state.session_paused()) return answer(json{{"reason", "session_paused"}, {"skipped", true}});
  auto result = screenshot::capture_and_upload(state, options);
  if (!result) return fail(result.error());
  if (!is_skipped(*result)) {
    // Recorded the way the sync loop records an automatic capture; the page reloads the list.
    const sync::RecentRecord r = sync::recent_record_of(*result);
    (void)db::save_recent_screenshot(state.db_path, r.screenshot_id, r.captured_at, r.thumbnail_path);
  }
  return answer(*result);
}

}  // namespace

json trial_answer(const Result<std::size_t>& png_size) {
  if (!png_size) return json{{"message", png_size.error().text()}, {"success", false}};
  return json{{"message", fmt::format("Screenshot captured successfully ({} KB)", *png_size / 1024)},
              {"success", true}};
}

json permission_answer(bool granted) {
  return json{{"hasPermission", granted},
              {"message", granted ? json(nullptr) : json("Screen Recording permission is not granted.")},
              {"needsRestart", false}};
}

std::vector<Row> capture_rows(CaptureCommandSetup setup) {
  std::vector<Row> rows;
  rows.push_back(
      {"take_screenshot", Mode::async, false, true, {}, [upload = setup.upload](Context& c) -> Result<std::string> {
         return take_screenshot(*c.state, upload);
       }});
  rows.push_back({"test_screenshot",
                  Mode::sync,
                  false,
                  false,
                  {},
                  [capture = setup.upload.capture](Context&) -> Result<std::string> {
                    auto png = screenshot::capture_screen(capture);
                    return answer(trial_answer(png ? Result<std::size_t>(png->size()) : fail(png.error())));
                  }});
  rows.push_back({"check_screen_recording_permission",
                  Mode::sync,
                  false,
                  false,
                  {},
                  [check = std::make_shared<screenshot::FreshPermissionCheck>(setup.resolve_exe, setup.grant_lasts)](
                      Context&) -> Result<std::string> { return answer(permission_answer((*check)())); }});
  rows.push_back(
      {"request_screen_recording_permission", Mode::sync, false, false, {}, [](Context&) -> Result<std::string> {
         return answer(screenshot::to_json(screenshot::request_screen_recording_permission_status()));
       }});
  return rows;
}

std::vector<Row> capture_rows() { return capture_rows(CaptureCommandSetup{}); }

}  // namespace vandrel::commands
