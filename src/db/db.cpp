#include "db/db.hpp"

#include <filesystem>
#include <set>
#include <string_view>
#include <utility>

#include "core/log.hpp"
#include "db/credentials.hpp"
#include "db/retry_policy.hpp"
#include "db/schema.hpp"
#include "db/sqlite.hpp"

namespace vandrel::db {

namespace {

using sqlite::Connection;
using sqlite::Statement;

// The statement texts, kept exactly: callers and stored files rely on their behaviour.
constexpr std::string_view kGetAuth = "SELECT value FROM cached_auth WHERE key = ?1";
constexpr std::string_view kSaveAuth = "INSERT OR REPLACE INTO cached_auth (key, value) VALUES (?1, ?2)";
constexpr std::string_view kClearAuth = "DELETE FROM cached_auth";
constexpr std::string_view kQueueRequest =
    "INSERT INTO pending_requests (method, url, payload, auth_header, queued_boot_id, queued_boottime_ms) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
constexpr std::string_view kGetPendingRequests = kPendingRequestsSql.view();
constexpr std::string_view kRemoveRequest = "DELETE FROM pending_requests WHERE id = ?1";
constexpr std::string_view kIncrementRetry = "UPDATE pending_requests SET retry_count = retry_count + 1 WHERE id = ?1";

constexpr std::string_view kQueueScreenshot =
    "INSERT INTO pending_screenshots (session_id, file_path, metadata, queued_boot_id, queued_boottime_ms) "
    "VALUES (?1, ?2, ?3, ?4, ?5)";
constexpr std::string_view kGetPendingScreenshots = kPendingScreenshotsSql.view();
constexpr std::string_view kRemoveScreenshot = "DELETE FROM pending_screenshots WHERE id = ?1";
constexpr std::string_view kIncrementScreenshotRetry =
    "UPDATE pending_screenshots SET retry_count = retry_count + 1 WHERE id = ?1";
constexpr std::string_view kSaveRecentScreenshot =
    "INSERT INTO recent_screenshots (screenshot_id, captured_at, thumbnail_path) VALUES (?1, ?2, ?3)";
constexpr std::string_view kPurgeRecentScreenshots =
    "DELETE FROM recent_screenshots WHERE created_at < datetime('now', '-7 days')";
constexpr std::string_view kCleanRecentScreenshots =
    "DELETE FROM recent_screenshots WHERE screenshot_id = 'unknown' OR screenshot_id = '' OR captured_at = ''";
constexpr std::string_view kGetRecentScreenshots =
    "SELECT id, screenshot_id, captured_at, thumbnail_path FROM recent_screenshots ORDER BY id DESC LIMIT 500";

constexpr std::string_view kInsertAppActivity =
    "INSERT INTO app_activity (session_id, app_name, window_title, url, category, started_at, ended_at, "
    "duration_seconds, synced)\n"
    "         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 0)";
constexpr std::string_view kGetUnsyncedAppActivity =
    "SELECT id, session_id, app_name, window_title, url, category, started_at, ended_at, duration_seconds\n"
    "         FROM app_activity WHERE synced = 0 ORDER BY id ASC LIMIT ?1";
constexpr std::string_view kMarkSyncedHead = "UPDATE app_activity SET synced = 1 WHERE id IN (";
constexpr std::string_view kClearOldAppActivity =
    "DELETE FROM app_activity WHERE synced = 1 AND created_at < datetime('now', '-7 days')";
constexpr std::string_view kGetAppActivityForToday =
    "SELECT app_name, window_title, url, category, started_at, ended_at, duration_seconds\n"
    "         FROM app_activity\n"
    "         WHERE date(started_at) = date('now')\n"
    "         ORDER BY started_at DESC LIMIT 1000";

// Statements of our own around the credential items and the purges.
constexpr std::string_view kDeleteAuthKey = "DELETE FROM cached_auth WHERE key = ?1";
constexpr std::string_view kRequestHeaderById = "SELECT auth_header FROM pending_requests WHERE id = ?1";
constexpr std::string_view kAllRequestHeaders = "SELECT auth_header FROM pending_requests";
// The purges read every row's tries and queueing time, let the retry policy pick, and delete
// exactly those by id, in one transaction, so a row is either wholly purged or wholly kept.
constexpr std::string_view kRequestsForPurge =
    "SELECT id, auth_header, retry_count, queued_boot_id, queued_boottime_ms, "
    "CAST(strftime('%s', created_at) AS INTEGER) FROM pending_requests ORDER BY id ASC";
constexpr std::string_view kScreenshotsForPurge =
    "SELECT id, file_path, retry_count, queued_boot_id, queued_boottime_ms, "
    "CAST(strftime('%s', created_at) AS INTEGER) FROM pending_screenshots ORDER BY id ASC";

constexpr std::string_view kTokenKey = "token";
constexpr const char* kKeyringReason = "the system keyring is locked or not running";
// Left by a sign-out whose token erase the credential store refused: the token still held
// there no longer counts until a new sign-in saves one.
constexpr std::string_view kSignedOutKey = "signedOut";
// A queued request's item is written just before its row is inserted; an item without a row
// that is younger than this may belong to an insert still under way.
constexpr std::int64_t kOrphanGraceSeconds = 10 * 60;

// Binds the arguments to ?1, ?2, ... in order.
template <class... A>
Status bind_all(Statement& stmt, const A&... args) {
  Status status;
  int index = 0;
  ((status ? (status = stmt.bind(++index, args), 0) : 0), ...);
  return status;
}

// One statement that changes rows.
template <class... A>
Status run(Connection& conn, std::string_view sql, const A&... args) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return fail(stmt.error());
  if (auto b = bind_all(*stmt, args...); !b) return b;
  return stmt->run();
}

// One query, every row converted; the first row that fails to convert fails the whole list.
template <class Row, class Convert, class... A>
Result<std::vector<Row>> query(Connection& conn, std::string_view sql, Convert convert, const A&... args) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return fail(stmt.error());
  if (auto b = bind_all(*stmt, args...); !b) return fail(b.error());
  std::vector<Row> rows;
  for (;;) {
    auto more = stmt->step();
    if (!more) return fail(more.error());
    if (!*more) return rows;
    auto row = convert(*stmt);
    if (!row) return fail(row.error());
    rows.push_back(std::move(*row));
  }
}

// Reads each column with its reader, stopping at the first failure.
#define VANDREL_READ(target, expr)          \
  do {                                      \
    auto value_ = (expr);                   \
    if (!value_) return fail(value_.error()); \
    target = std::move(*value_);            \
  } while (0)

// True when the store is a file on disk that is not there (deleted while we run). Opening it
// would make an empty file on which every statement fails with "no such table".
bool store_file_missing(const std::string& path) {
  if (path.empty() || path == ":memory:" || path.starts_with("file:")) return false;
  std::error_code ec;
  return !std::filesystem::exists(path, ec) && !ec;
}

// Opens the store, runs the body with the connection; the connection closes on return. A store
// file that vanished comes back with the schema first, so the work goes on.
template <class F>
auto with_store(const std::string& path, F body) -> decltype(body(std::declval<Connection&>())) {
  const bool missing = store_file_missing(path);
  auto conn = Connection::open(path);
  if (!conn) return fail(conn.error());
  if (missing) {
    if (auto made = ensure_schema(*conn); !made) return fail(made.error());
    log::warn(log::kLib, "The local store file was missing; it has been created again, empty");
  }
  return body(*conn);
}

Result<PendingRequest> read_request(const Statement& s) {
  PendingRequest r;
  VANDREL_READ(r.id, s.integer(0));
  VANDREL_READ(r.method, s.text(1));
  VANDREL_READ(r.url, s.text(2));
  VANDREL_READ(r.payload, s.optional_text(3));
  VANDREL_READ(r.auth_header, s.optional_text(4));
  VANDREL_READ(r.retry_count, s.integer(5));
  return r;
}

Result<PendingScreenshot> read_screenshot(const Statement& s) {
  PendingScreenshot r;
  VANDREL_READ(r.id, s.integer(0));
  VANDREL_READ(r.session_id, s.text(1));
  VANDREL_READ(r.file_path, s.text(2));
  VANDREL_READ(r.metadata, s.text(3));
  VANDREL_READ(r.retry_count, s.integer(4));
  return r;
}

Result<RecentScreenshot> read_recent(const Statement& s) {
  RecentScreenshot r;
  VANDREL_READ(r.id, s.integer(0));
  VANDREL_READ(r.screenshot_id, s.text(1));
  VANDREL_READ(r.captured_at, s.text(2));
  VANDREL_READ(r.thumbnail_path, s.optional_text(3));
  return r;
}

Result<PendingAppActivity> read_pending_activity(const Statement& s) {
  PendingAppActivity r;
  VANDREL_READ(r.id, s.integer(0));
  VANDREL_READ(r.session_id, s.optional_text(1));
  VANDREL_READ(r.app_name, s.text(2));
  r.window_title = s.lenient_text(3);
  VANDREL_READ(r.url, s.optional_text(4));
  VANDREL_READ(r.category, s.text(5));
  VANDREL_READ(r.started_at, s.text(6));
  VANDREL_READ(r.ended_at, s.text(7));
  VANDREL_READ(r.duration_seconds, s.integer(8));
  return r;
}

Result<AppActivityRow> read_activity(const Statement& s) {
  AppActivityRow r;
  VANDREL_READ(r.app_name, s.text(0));
  r.window_title = s.lenient_text(1);
  VANDREL_READ(r.url, s.optional_text(2));
  VANDREL_READ(r.category, s.text(3));
  VANDREL_READ(r.started_at, s.text(4));
  VANDREL_READ(r.ended_at, s.text(5));
  VANDREL_READ(r.duration_seconds, s.integer(6));
  return r;
}

#undef VANDREL_READ

// The auth_header texts a query returns, read leniently: only references matter to the caller.
Result<std::vector<std::string>> header_texts(Statement& stmt) {
  std::vector<std::string> out;
  for (;;) {
    auto more = stmt.step();
    if (!more) return fail(more.error());
    if (!*more) return out;
    out.push_back(stmt.lenient_text(0));
  }
}

// Removes the credential items that the given auth_header texts refer to; the first failure
// is reported, the other items are still removed.
Status erase_items(const std::string& path, const std::vector<std::string>& headers) {
  Status first;
  for (const auto& h : headers) {
    auto account = credentials::account_of_reference(h);
    if (!account) continue;
    auto erased = credentials::store().erase(path, *account);
    if (!erased && first) first = erased;
  }
  return first;
}

// An open transaction that rolls back unless committed.
class Transaction {
 public:
  static Result<Transaction> begin(Connection& conn) {
    if (auto begun = conn.exec_batch("BEGIN IMMEDIATE"); !begun) return fail(begun.error());
    return Transaction(conn);
  }
  Transaction(Transaction&& other) noexcept : conn_(other.conn_), open_(std::exchange(other.open_, false)) {}
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction() {
    if (open_) (void)conn_.exec_batch("ROLLBACK");
  }
  Status commit() {
    auto done = conn_.exec_batch("COMMIT");
    if (done) open_ = false;
    return done;
  }

 private:
  explicit Transaction(Connection& conn) : conn_(conn) {}
  Connection& conn_;
  bool open_ = true;
};

struct PurgeCandidate {
  std::int64_t id = 0;
  std::string text;  // read leniently: only references and paths matter to the callers
  std::int64_t retry_count = 0;
  QueuedAt queued;
};

Result<PurgeCandidate> read_candidate(const Statement& s) {
  auto id = s.integer(0);
  if (!id) return fail(id.error());
  PurgeCandidate c{*id, s.lenient_text(1), s.optional_integer(2).value_or(0), {}};
  if (auto boot = s.optional_text(3); boot && *boot) c.queued.boot_id = **boot;
  c.queued.since_boot_ms = s.optional_integer(4);
  c.queued.created_unix = s.optional_integer(5);
  return c;
}

// Lets the retry policy pick the doomed rows and deletes exactly those by id, in one
// transaction; their texts and why each went.
Result<Purged> purge_by_policy(Connection& conn, QueuedWork work, std::string_view select, std::string_view remove,
                               const Clock& clock) {
  auto tx = Transaction::begin(conn);
  if (!tx) return fail(tx.error());
  auto rows = query<PurgeCandidate>(conn, select, read_candidate);
  if (!rows) return fail(rows.error());
  const BootInstant boot = clock.boot_now();
  const auto now = clock.now();
  Purged purged;
  for (const auto& row : *rows) {
    const PurgeReason why = purge_reason(work, row.retry_count, row.queued, boot, now);
    if (why == PurgeReason::none) continue;
    if (auto removed = run(conn, remove, row.id); !removed) return fail(removed.error());
    purged.texts.push_back(row.text);
    ++(why == PurgeReason::retry_limit ? purged.past_retry_limit : purged.past_age_limit);
  }
  if (auto committed = tx->commit(); !committed) return fail(committed.error());
  return purged;
}

}  // namespace

namespace {

// True while a sign-out's marker stands. Each read tries the erase again, but only a new
// sign-in drops the marker: a keyring daemon started in place of the real one (locked, its
// items out of sight) reports an erase as done while the token waits in the real one.
bool signed_out(Connection& conn, const std::string& path) {
  auto stmt = conn.prepare(kGetAuth);
  if (!stmt || !stmt->bind(1, kSignedOutKey)) return false;
  auto row = stmt->step();
  if (!row || !*row) return false;
  (void)credentials::store().erase(path, std::string(kTokenKey));
  return true;
}

}  // namespace

Status init_db(const std::string& path) {
  // A first start has no file yet: that is no loss to report.
  auto conn = Connection::open(path);
  if (!conn) return fail(conn.error());
  return ensure_schema(*conn);
}

// ---- Credential cache ----

Result<std::optional<std::string>> get_auth(const std::string& path, const std::string& key) {
  using Value = std::optional<std::string>;
  return with_store(path, [&](Connection& conn) -> Result<Value> {
    std::optional<std::string> from_file;
    {
      auto stmt = conn.prepare(kGetAuth);
      if (!stmt) return fail(stmt.error());  // an unusable store is an error, everything later is absent
      if (key == kTokenKey) {
        if (signed_out(conn, path)) return Value();
        auto held = credentials::store().read(path, key);
        if (held && *held) return Value(std::move(**held));  // a store that cannot be read counts as absent
      }
      if (!stmt->bind(1, std::string_view(key))) return Value();
      auto row = stmt->step();
      if (!row || !*row) return Value();
      auto value = stmt->text(0);
      if (!value) return Value();
      from_file = std::move(*value);
    }
    if (key == kTokenKey) {
      // A store file from before the credential store: move the token over. The move may fail;
      // the row then stays and is read again next time.
      if (credentials::store().write(path, std::string(kTokenKey), credentials::kTokenLabel, *from_file)) {
        (void)run(conn, kDeleteAuthKey, kTokenKey);
      }
    }
    return from_file;
  });
}

Status save_auth(const std::string& path, const std::string& key, const std::string& value) {
  return with_store(path, [&](Connection& conn) -> Status {
    if (key != kTokenKey) return run(conn, kSaveAuth, key, value);
    // The token never enters the file: it goes to the credential store, and an earlier row goes.
    auto remove_row = conn.prepare(kDeleteAuthKey);
    if (!remove_row) return fail(remove_row.error());
    if (auto written = credentials::store().write(path, key, credentials::kTokenLabel, value); !written) return written;
    if (auto b = remove_row->bind(1, kTokenKey); !b) return b;
    if (auto removed = remove_row->run(); !removed) return removed;
    return run(conn, kDeleteAuthKey, kSignedOutKey);  // a new sign-in ends a refused sign-out
  });
}

Status clear_auth(const std::string& path) {
  return with_store(path, [&](Connection& conn) -> Status {
    if (auto cleared = run(conn, kClearAuth); !cleared) return cleared;
    // The marker keeps the sign-out whatever the erase does: a locked or absent keyring may
    // keep the token, and one that answers in its place may not even see it.
    auto marked = run(conn, kSaveAuth, kSignedOutKey, std::string_view("1"));
    auto erased = credentials::store().erase(path, std::string(kTokenKey));
    if (!erased && !marked) return fail(erased.error().text() + "; " + marked.error().text());
    return erased ? marked : erased;
  });
}

// ---- Request queue ----

Status queue_request(const std::string& path, const std::string& method, const std::string& url,
                     const std::optional<std::string>& payload, const std::optional<std::string>& auth_header,
                     const Clock& clock) {
  return with_store(path, [&](Connection& conn) -> Status {
    // Prepare before the item is written, so a broken store leaves no item behind.
    auto stmt = conn.prepare(kQueueRequest);
    if (!stmt) return fail(stmt.error());
    std::optional<std::string> account;
    std::optional<std::string> reference;
    if (auth_header) {
      account = credentials::new_request_account();
      if (auto written = credentials::store().write(path, *account, credentials::kRequestLabel, *auth_header); !written) {
        Error e = written.error();
        e.set_reason(kKeyringReason);
        return fail(std::move(e));
      }
      reference = credentials::reference_for(*account);
    }
    const BootInstant at = clock.boot_now();
    const std::optional<std::string> boot_id = at.boot_id.empty() ? std::nullopt : std::optional(at.boot_id);
    Status inserted =
        bind_all(*stmt, method, url, payload, reference, boot_id, static_cast<std::int64_t>(at.since_boot.count()));
    if (inserted) inserted = stmt->run();
    if (!inserted && account) (void)credentials::store().erase(path, *account);
    return inserted;
  });
}

Result<std::vector<PendingRequest>> get_pending_requests(const std::string& path) {
  return with_store(path, [&](Connection& conn) -> Result<std::vector<PendingRequest>> {
    auto rows = query<PendingRequest>(conn, kGetPendingRequests, read_request);
    if (!rows) return rows;
    for (auto& row : *rows) {
      if (!row.auth_header) continue;
      auto account = credentials::account_of_reference(*row.auth_header);
      if (!account) continue;  // an older file's plain header value, used as it stands
      auto held = credentials::store().read(path, *account);
      if (!held) return fail(held.error());  // a replay without its header would be dropped
      row.credential_missing = !*held;       // gone, or out of sight in a keyring started locked
      row.auth_header = std::move(*held);    // an item that is gone gives an absent header
    }
    return rows;
  });
}

Status remove_request(const std::string& path, std::int64_t id) {
  return with_store(path, [&](Connection& conn) -> Status {
    std::vector<std::string> headers;
    {
      auto stmt = conn.prepare(kRequestHeaderById);
      if (!stmt) return fail(stmt.error());
      if (auto b = stmt->bind(1, id); !b) return b;
      auto texts = header_texts(*stmt);
      if (!texts) return fail(texts.error());
      headers = std::move(*texts);
    }
    if (auto removed = run(conn, kRemoveRequest, id); !removed) return removed;
    return erase_items(path, headers);
  });
}

Result<bool> request_queued(const std::string& path, std::int64_t id) {
  return with_store(path, [&](Connection& conn) -> Result<bool> {
    auto stmt = conn.prepare(kRequestHeaderById);
    if (!stmt) return fail(stmt.error());
    if (auto b = stmt->bind(1, id); !b) return fail(b.error());
    return stmt->step();
  });
}

Status increment_retry(const std::string& path, std::int64_t id) {
  return with_store(path, [&](Connection& conn) { return run(conn, kIncrementRetry, id); });
}

Result<Purged> clear_old_requests(const std::string& path, const Clock& clock) {
  return with_store(path, [&](Connection& conn) -> Result<Purged> {
    auto purged = purge_by_policy(conn, QueuedWork::replayed_request, kRequestsForPurge, kRemoveRequest, clock);
    if (!purged) return purged;
    // The rows are gone whatever the keyring does; the sweep erases what it keeps now.
    (void)erase_items(path, purged->texts);
    purged->texts.clear();
    return purged;
  });
}

Status sweep_orphan_request_items(const std::string& path, const Clock& clock) {
  return with_store(path, [&](Connection& conn) -> Status {
    auto items = credentials::store().list(path);
    if (!items) return fail(items.error());
    // Read after the list: an item listed with its row inserted since is still found here.
    std::vector<std::string> headers;
    {
      auto stmt = conn.prepare(kAllRequestHeaders);
      if (!stmt) return fail(stmt.error());
      auto texts = header_texts(*stmt);
      if (!texts) return fail(texts.error());
      headers = std::move(*texts);
    }
    std::set<std::string> in_use;
    for (const auto& h : headers) {
      if (auto account = credentials::account_of_reference(h)) in_use.insert(std::move(*account));
    }
    const std::int64_t now = clock.unix_seconds();
    Status first;
    for (const auto& item : *items) {
      if (!credentials::is_request_account(item.account) || in_use.contains(item.account)) continue;
      if (item.created_unix <= 0 || now - item.created_unix < kOrphanGraceSeconds) continue;
      if (auto erased = credentials::store().erase(path, item.account); !erased && first) first = erased;
    }
    return first;
  });
}

// ---- Screenshot queue and recent screenshots ----

Status queue_screenshot(const std::string& path, const std::string& session_id, const std::string& file_path,
                        const std::string& metadata, const Clock& clock) {
  const BootInstant at = clock.boot_now();
  const std::optional<std::string> boot_id = at.boot_id.empty() ? std::nullopt : std::optional(at.boot_id);
  return with_store(path, [&](Connection& conn) {
    return run(conn, kQueueScreenshot, session_id, file_path, metadata, boot_id,
               static_cast<std::int64_t>(at.since_boot.count()));
  });
}

Result<std::vector<PendingScreenshot>> get_pending_screenshots(const std::string& path) {
  return with_store(path, [&](Connection& conn) { return query<PendingScreenshot>(conn, kGetPendingScreenshots, read_screenshot); });
}

Status remove_screenshot(const std::string& path, std::int64_t id) {
  return with_store(path, [&](Connection& conn) { return run(conn, kRemoveScreenshot, id); });
}

Status increment_screenshot_retry(const std::string& path, std::int64_t id) {
  return with_store(path, [&](Connection& conn) { return run(conn, kIncrementScreenshotRetry, id); });
}

Result<Purged> clear_old_screenshots(const std::string& path, const Clock& clock) {
  return with_store(path, [&](Connection& conn) { return purge_by_policy(conn, QueuedWork::screenshot, kScreenshotsForPurge, kRemoveScreenshot, clock); });
}

Status save_recent_screenshot(const std::string& path, const std::string& screenshot_id, const std::string& captured_at,
                              const std::optional<std::string>& thumbnail_path) {
  return with_store(path, [&](Connection& conn) -> Status {
    if (auto inserted = run(conn, kSaveRecentScreenshot, screenshot_id, captured_at, thumbnail_path); !inserted) {
      return inserted;
    }
    return run(conn, kPurgeRecentScreenshots);
  });
}

Result<std::vector<RecentScreenshot>> get_recent_screenshots(const std::string& path) {
  return with_store(path, [&](Connection& conn) -> Result<std::vector<RecentScreenshot>> {
    if (auto cleaned = run(conn, kCleanRecentScreenshots); !cleaned) return fail(cleaned.error());
    return query<RecentScreenshot>(conn, kGetRecentScreenshots, read_recent);
  });
}

// ---- Application-activity rows ----

Status insert_app_activity(const std::string& path, const AppActivityRow& segment,
                           const std::optional<std::string>& session_id) {
  return with_store(path, [&](Connection& conn) {
    return run(conn, kInsertAppActivity, session_id, segment.app_name, segment.window_title, segment.url,
               segment.category, segment.started_at, segment.ended_at, segment.duration_seconds);
  });
}

Result<std::vector<PendingAppActivity>> get_unsynced_app_activity(const std::string& path, std::int64_t limit) {
  return with_store(path, [&](Connection& conn) {
    return query<PendingAppActivity>(conn, kGetUnsyncedAppActivity, read_pending_activity, limit);
  });
}

Status mark_app_activity_synced(const std::string& path, const std::vector<std::int64_t>& ids) {
  if (ids.empty()) return {};
  return with_store(path, [&](Connection& conn) -> Status {
    std::string sql(kMarkSyncedHead);
    for (std::size_t i = 0; i < ids.size(); ++i) sql += i == 0 ? "?" : ",?";
    sql += ")";
    auto stmt = conn.prepare(sql);
    if (!stmt) return fail(stmt.error());
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (auto b = stmt->bind(static_cast<int>(i + 1), ids[i]); !b) return b;
    }
    return stmt->run();
  });
}

Status clear_old_app_activity(const std::string& path) {
  return with_store(path, [&](Connection& conn) { return run(conn, kClearOldAppActivity); });
}

Result<std::vector<AppActivityRow>> get_app_activity_for_today(const std::string& path) {
  return with_store(path, [&](Connection& conn) { return query<AppActivityRow>(conn, kGetAppActivityForToday, read_activity); });
}

}  // namespace vandrel::db
