#pragma once
// What the store's table files share: opening the store for one operation, running and
// querying statements with bound values, transactions, and the purge that lets the retry
// policy pick rows. Internal to the db module.
#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/log.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "db/db.hpp"
#include "db/retry_policy.hpp"
#include "db/schema.hpp"
#include "db/sqlite.hpp"

namespace vandrel::db::store {

using sqlite::Connection;
using sqlite::Statement;

// Recent captures and uploaded activity segments are kept this long, then cleaned.
inline constexpr std::chrono::hours kRecentRowsKept = std::chrono::days(7);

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

// Reads each column with its reader into target, returning the first failure.
#define VANDREL_DB_READ(target, expr)       \
  do {                                      \
    auto value_ = (expr);                   \
    if (!value_) return fail(value_.error()); \
    target = std::move(*value_);            \
  } while (0)

// True when the store is a file on disk that is not there (deleted while we run). Opening it
// would make an empty file on which every statement fails with "no such table".
bool store_file_missing(const std::string& path);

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

// An open transaction that rolls back unless committed.
class Transaction {
 public:
  static Result<Transaction> begin(Connection& conn);
  Transaction(Transaction&& other) noexcept : conn_(other.conn_), open_(std::exchange(other.open_, false)) {}
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();
  Status commit();

 private:
  explicit Transaction(Connection& conn) : conn_(conn) {}
  Connection& conn_;
  bool open_ = true;
};

// Reads every row of select (id, text, retry_count, queued_boot_id, queued_boottime_ms and the
// created_at stamp in Unix seconds), lets the retry policy pick the doomed rows and deletes
// exactly those by id with remove, in one transaction; their texts and why each went.
Result<Purged> purge_by_policy(Connection& conn, QueuedWork work, std::string_view select, std::string_view remove,
                               const Clock& clock);

}  // namespace vandrel::db::store
