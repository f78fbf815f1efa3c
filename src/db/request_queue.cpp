// The queue of requests that could not be sent (pending_requests). Each row's Authorization
// value lives in the system credential store; the row keeps a reference to it.
#include <set>

#include "db/credentials.hpp"
#include "db/store.hpp"

namespace vandrel::db {
namespace {

using store::bind_all;
using store::Connection;
using store::query;
using store::run;
using store::Statement;
using store::with_store;

constexpr std::string_view kQueueRequest =
    "INSERT INTO pending_requests (method, url, payload, auth_header, queued_boot_id, queued_boottime_ms, created_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";
constexpr std::string_view kGetPendingRequests = kPendingRequestsSql.view();
constexpr std::string_view kRemoveRequest = "DELETE FROM pending_requests WHERE id = ?1";
constexpr std::string_view kIncrementRetry = "UPDATE pending_requests SET retry_count = retry_count + 1 WHERE id = ?1";
constexpr std::string_view kRequestHeaderById = "SELECT auth_header FROM pending_requests WHERE id = ?1";
constexpr std::string_view kAllRequestHeaders = "SELECT auth_header FROM pending_requests";
// The purges read every row's tries and queueing time, let the retry policy pick, and delete
// exactly those by id, in one transaction, so a row is either wholly purged or wholly kept.
constexpr std::string_view kRequestsForPurge =
    "SELECT id, auth_header, retry_count, queued_boot_id, queued_boottime_ms, "
    "CAST(strftime('%s', created_at) AS INTEGER) FROM pending_requests ORDER BY id ASC";

constexpr const char* kKeyringReason = "the system keyring is locked or not running";
// A queued request's item is written just before its row is inserted; an item without a row
// that is younger than this may belong to an insert still under way.
constexpr std::int64_t kOrphanGraceSeconds = 10 * 60;

Result<PendingRequest> read_request(const Statement& s) {
  PendingRequest r;
  VANDREL_DB_READ(r.id, s.integer(0));
  VANDREL_DB_READ(r.method, s.text(1));
  VANDREL_DB_READ(r.url, s.text(2));
  VANDREL_DB_READ(r.payload, s.optional_text(3));
  VANDREL_DB_READ(r.auth_header, s.optional_text(4));
  VANDREL_DB_READ(r.retry_count, s.integer(5));
  return r;
}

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

}  // namespace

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
    Status inserted = bind_all(*stmt, method, url, payload, reference, boot_id,
                               static_cast<std::int64_t>(at.since_boot.count()), sql_datetime_text(clock.now()));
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
    auto purged = store::purge_by_policy(conn, QueuedWork::replayed_request, kRequestsForPurge, kRemoveRequest, clock);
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

}  // namespace vandrel::db
