#include "db/store.hpp"

#include <filesystem>

namespace vandrel::db {
namespace store {
namespace {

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


}  // namespace

bool store_file_missing(const std::string& path) {
  if (path.empty() || path == ":memory:" || path.starts_with("file:")) return false;
  std::error_code ec;
  return !std::filesystem::exists(path, ec) && !ec;
}

Result<Transaction> Transaction::begin(Connection& conn) {
  if (auto begun = conn.exec_batch("BEGIN IMMEDIATE"); !begun) return fail(begun.error());
  return Transaction(conn);
}

Transaction::~Transaction() {
  if (open_) (void)conn_.exec_batch("ROLLBACK");
}

Status Transaction::commit() {
  auto done = conn_.exec_batch("COMMIT");
  if (done) open_ = false;
  return done;
}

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


}  // namespace store

using sqlite::Connection;

Status init_db(const std::string& path) {
  // A first start has no file yet: that is no loss to report.
  auto conn = Connection::open(path);
  if (!conn) return fail(conn.error());
  return ensure_schema(*conn);
}

}  // namespace vandrel::db
