#pragma once
// The local store `vandrel.db`: one function per operation. Every operation takes the store
// path first, opens a connection of its own, runs its statements and closes it before it
// returns. Nothing is cached between calls; nothing here retries. The one log record: a store
// file that vanished while the program runs is created again with the schema, with a warning.
//
// The access token ("token" in the credential cache) and each queued request's
// Authorization value live in the system credential store, never in the file.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "core/time.hpp"

namespace vandrel::db {

// Row records: one field per selected column, in the query's column order.

struct PendingRequest {
  std::int64_t id = 0;
  std::string method;
  std::string url;
  std::optional<std::string> payload;
  // The header value itself, resolved from the credential store; absent when the row has none
  // or its credential item is gone.
  std::optional<std::string> auth_header;
  std::int64_t retry_count = 0;
  // The row refers to a credential item that the credential store does not show now.
  bool credential_missing = false;
  bool operator==(const PendingRequest&) const = default;
};

struct PendingScreenshot {
  std::int64_t id = 0;
  std::string session_id;
  std::string file_path;
  std::string metadata;
  std::int64_t retry_count = 0;
  bool operator==(const PendingScreenshot&) const = default;
};

struct PendingAppActivity {
  std::int64_t id = 0;
  std::optional<std::string> session_id;
  std::string app_name;
  std::string window_title;  // empty when the stored value is NULL or not text
  std::optional<std::string> url;
  std::string category;
  std::string started_at;
  std::string ended_at;
  std::int64_t duration_seconds = 0;
  bool operator==(const PendingAppActivity&) const = default;
};

struct RecentScreenshot {
  std::int64_t id = 0;
  std::string screenshot_id;
  std::string captured_at;
  std::optional<std::string> thumbnail_path;
  bool operator==(const RecentScreenshot&) const = default;
};

// Also the form in which a finished segment is handed to `insert_app_activity`
// (tracking converts its `AppActivitySegment` into this).
struct AppActivityRow {
  std::string app_name;
  std::string window_title;  // empty when the stored value is NULL or not text
  std::optional<std::string> url;
  std::string category;
  std::string started_at;
  std::string ended_at;
  std::int64_t duration_seconds = 0;
  bool operator==(const AppActivityRow&) const = default;
};

// What a purge removed: per row its text (a queued capture's file path), and why.
struct Purged {
  std::vector<std::string> texts;
  std::int64_t past_retry_limit = 0;
  std::int64_t past_age_limit = 0;
  std::int64_t count() const { return past_retry_limit + past_age_limit; }
};

// Schema: creates the six tables and two indexes that do not exist yet, and adds the columns
// later versions keep to queue tables written before them.
Status init_db(const std::string& path);

// Credential cache and request queue.

// The value, absent, or a store error (open or prepare failing). For "token" a credential
// store that cannot be read counts as absent; a legacy "token" row is returned and moved.
Result<std::optional<std::string>> get_auth(const std::string& path, const std::string& key);
// "token" goes to the credential store only (its failure is the error); other keys to the table.
Status save_auth(const std::string& path, const std::string& key, const std::string& value);
// Deletes every row and the credential store's "token". A marker row keeps "token" reading as
// absent until the next save of "token", so a credential store that fails the erase, or one
// that cannot see the token, never signs the user back in; a failed erase is still the result.
Status clear_auth(const std::string& path);
// The header value goes to the credential store first; the row keeps only a reference, and
// when it was queued: in the machine's running time (the clock's boot instant) and, as
// created_at, on the clock's calendar. A failure says why in its reason ("the disk is full",
// "the system keyring is locked or not running").
Status queue_request(const std::string& path, const std::string& method, const std::string& url,
                     const std::optional<std::string>& payload, const std::optional<std::string>& auth_header,
                     const Clock& clock = system_clock());
// The oldest rows, a batch at most (retry_policy.hpp), with their headers resolved; an unreachable credential store is an error.
Result<std::vector<PendingRequest>> get_pending_requests(const std::string& path);
// Deletes the row and then its credential item.
Status remove_request(const std::string& path, std::int64_t id);
// Whether a row of that id is in the queue (a removal's error may concern only its item).
Result<bool> request_queued(const std::string& path, std::int64_t id);
Status increment_retry(const std::string& path, std::int64_t id);
// Deletes rows past the retry policy (retry_policy.hpp; picked once and deleted by id in one
// transaction), then their credential items; how many went and why (no texts).
Result<Purged> clear_old_requests(const std::string& path, const Clock& clock = system_clock());
// Erases this store's queued-request items that no row refers to any more (a removal whose
// erase failed, a crash between item and row), once they are a few minutes old.
Status sweep_orphan_request_items(const std::string& path, const Clock& clock);

// Screenshot queue and recent screenshots.

// The row keeps when it was queued as a request's row does.
Status queue_screenshot(const std::string& path, const std::string& session_id, const std::string& file_path,
                        const std::string& metadata, const Clock& clock = system_clock());
// The oldest rows still within the retry policy, a batch at most (retry_policy.hpp).
Result<std::vector<PendingScreenshot>> get_pending_screenshots(const std::string& path);
Status remove_screenshot(const std::string& path, std::int64_t id);
Status increment_screenshot_retry(const std::string& path, std::int64_t id);
// Deletes rows past the retry policy (retry_policy.hpp; picked once and deleted by id in one
// transaction) and returns exactly their file paths, in id order, for the caller to delete
// (each only when it lies inside the data folder's "screenshots/"), with why they went.
Result<Purged> clear_old_screenshots(const std::string& path, const Clock& clock = system_clock());
// Inserts the row stamped with the clock's time, then purges rows recorded more than 7 days
// before it.
Status save_recent_screenshot(const std::string& path, const std::string& screenshot_id, const std::string& captured_at,
                              const std::optional<std::string>& thumbnail_path, const Clock& clock = system_clock());
// Deletes rows without a usable id or time, then lists the 500 newest, newest first.
Result<std::vector<RecentScreenshot>> get_recent_screenshots(const std::string& path);

// Application-activity rows.

Status insert_app_activity(const std::string& path, const AppActivityRow& segment,
                           const std::optional<std::string>& session_id, const Clock& clock = system_clock());
Result<std::vector<PendingAppActivity>> get_unsynced_app_activity(const std::string& path, std::int64_t limit);
// An empty list succeeds without opening the store.
Status mark_app_activity_synced(const std::string& path, const std::vector<std::int64_t>& ids);
// Deletes uploaded rows recorded more than 7 days ago.
Status clear_old_app_activity(const std::string& path, const Clock& clock = system_clock());
// Rows started on the clock's current UTC date, largest started_at first, at most 1000.
Result<std::vector<AppActivityRow>> get_app_activity_for_today(const std::string& path,
                                                               const Clock& clock = system_clock());

}  // namespace vandrel::db
