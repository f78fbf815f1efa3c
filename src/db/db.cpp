// Work in progress: every operation compiles and links; bodies follow.
#include "db/db.hpp"

namespace vandrel::db {

Status init_db(const std::string& path) {
  return fail("not implemented");
}
Result<std::optional<std::string>> get_auth(const std::string& path, const std::string& key) {
  return fail("not implemented");
}
Status save_auth(const std::string& path, const std::string& key, const std::string& value) {
  return fail("not implemented");
}
Status clear_auth(const std::string& path) {
  return fail("not implemented");
}
Status queue_request(const std::string& path, const std::string& method, const std::string& url,
                     const std::optional<std::string>& payload, const std::optional<std::string>& auth_header) {
  return fail("not implemented");
}
Result<std::vector<PendingRequest>> get_pending_requests(const std::string& path) {
  return fail("not implemented");
}
Status remove_request(const std::string& path, std::int64_t id) {
  return fail("not implemented");
}
Status increment_retry(const std::string& path, std::int64_t id) {
  return fail("not implemented");
}
Status clear_old_requests(const std::string& path) {
  return fail("not implemented");
}
Status queue_screenshot(const std::string& path, const std::string& session_id, const std::string& file_path,
                        const std::string& metadata) {
  return fail("not implemented");
}
Result<std::vector<PendingScreenshot>> get_pending_screenshots(const std::string& path) {
  return fail("not implemented");
}
Status remove_screenshot(const std::string& path, std::int64_t id) {
  return fail("not implemented");
}
Status increment_screenshot_retry(const std::string& path, std::int64_t id) {
  return fail("not implemented");
}
Result<std::vector<std::string>> get_old_screenshot_paths(const std::string& path) {
  return fail("not implemented");
}
Status clear_old_screenshots(const std::string& path) {
  return fail("not implemented");
}
Status save_recent_screenshot(const std::string& path, const std::string& screenshot_id, const std::string& captured_at,
                              const std::optional<std::string>& thumbnail_path) {
  return fail("not implemented");
}
Result<std::vector<RecentScreenshot>> get_recent_screenshots(const std::string& path) {
  return fail("not implemented");
}
Status insert_app_activity(const std::string& path, const AppActivityRow& segment,
                           const std::optional<std::string>& session_id) {
  return fail("not implemented");
}
Result<std::vector<PendingAppActivity>> get_unsynced_app_activity(const std::string& path, std::int64_t limit) {
  return fail("not implemented");
}
Status mark_app_activity_synced(const std::string& path, const std::vector<std::int64_t>& ids) {
  return fail("not implemented");
}
Status clear_old_app_activity(const std::string& path) {
  return fail("not implemented");
}
Result<std::vector<AppActivityRow>> get_app_activity_for_today(const std::string& path) {
  return fail("not implemented");
}
}  // namespace vandrel::db
