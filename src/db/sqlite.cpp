#include "db/sqlite.hpp"

#include <fmt/format.h>

#include <cerrno>

#include "core/utf8.hpp"

namespace vandrel::db::sqlite {

namespace {
constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
static_assert(kOpenFlags == 0x8046);
constexpr int kBusyTimeoutMs = 5000;

const char* storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}
}  // namespace

std::string reason_of(sqlite3* db, int code) {
  if (db && (sqlite3_system_errno(db) == ENOSPC || sqlite3_system_errno(db) == EDQUOT)) return "the disk is full";
  switch (code & 0xff) {
    case SQLITE_FULL: return "the disk is full";
    case SQLITE_READONLY: return "the local store is read-only";
    case SQLITE_CANTOPEN: return "the local store cannot be opened";
    case SQLITE_PERM:
    case SQLITE_AUTH: return "the local store may not be written";
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return "the local store is busy";
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: return "the local store is damaged";
    case SQLITE_IOERR: return "the local store cannot be written";
    default: return "";  // SQLite's own text says it best
  }
}

Error store_error(sqlite3* db, std::string text) {
  Error e(std::move(text));
  e.set_reason(reason_of(db, db ? sqlite3_extended_errcode(db) : SQLITE_CANTOPEN));
  return e;
}

Result<Connection> Connection::open(const std::string& path) {
  if (path.find('\0') != std::string::npos) {
    return fail(fmt::format("nul byte found in the store path at position: {}", path.find('\0')));
  }
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, kOpenFlags, nullptr);
  if (rc != SQLITE_OK) {
    std::string text = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    Error e = store_error(db, fmt::format("{}: {}", text, path));
    if (!db) e.set_reason(reason_of(nullptr, rc));
    sqlite3_close(db);  // a failed open may still hand back a handle
    return fail(std::move(e));
  }
  Connection conn(db);
  sqlite3_extended_result_codes(db, 1);
  if (sqlite3_busy_timeout(db, kBusyTimeoutMs) != SQLITE_OK) return fail(store_error(db, conn.message()));
  return conn;
}

Connection::~Connection() {
  if (db_) sqlite3_close_v2(db_);
}

std::string Connection::message() const { return sqlite3_errmsg(db_); }

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

Status Connection::exec_batch(const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string text = err ? err : message();
    sqlite3_free(err);
    return fail(store_error(db_, std::move(text)));
  }
  return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return fail(store_error(db_, message()));
  }
  return Statement(stmt, db_);
}

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

Status Statement::bind(int index, std::string_view text) {
  if (sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK) {
    return fail(sqlite3_errmsg(db_));
  }
  return {};
}

Status Statement::bind(int index, std::int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) return fail(sqlite3_errmsg(db_));
  return {};
}

Status Statement::bind(int index, const std::optional<std::string>& text) {
  if (text) return bind(index, std::string_view(*text));
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) return fail(sqlite3_errmsg(db_));
  return {};
}

Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(store_error(db_, sqlite3_errmsg(db_)));
}

Status Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) return fail(row.error());
    if (!*row) return {};
  }
}

std::string Statement::type_error(int column, const char* expected) const {
  const char* name = sqlite3_column_name(stmt_, column);
  return fmt::format("Invalid column type {} at index: {}, name: {} (expected {})",
                     storage_class_name(sqlite3_column_type(stmt_, column)), column, name ? name : "?", expected);
}

Result<std::int64_t> Statement::integer(int column) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_INTEGER) return fail(type_error(column, "Integer"));
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, column));
}

Result<std::string> Statement::text(int column) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_TEXT) return fail(type_error(column, "Text"));
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  std::string value(data ? data : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
  if (!valid_utf8(value)) {
    const char* name = sqlite3_column_name(stmt_, column);
    return fail(fmt::format("Invalid UTF-8 text at index: {}, name: {}", column, name ? name : "?"));
  }
  return value;
}

Result<std::optional<std::string>> Statement::optional_text(int column) const {
  if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::optional<std::string>();
  auto value = text(column);
  if (!value) {
    // Name the storage class the caller may have: text or NULL.
    if (sqlite3_column_type(stmt_, column) != SQLITE_TEXT) return fail(type_error(column, "Text or Null"));
    return fail(value.error());
  }
  return std::optional<std::string>(std::move(*value));
}

std::optional<std::int64_t> Statement::optional_integer(int column) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_INTEGER) return std::nullopt;
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, column));
}

std::string Statement::lenient_text(int column) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_TEXT) return {};
  auto value = text(column);
  return value ? std::move(*value) : std::string();
}

}  // namespace vandrel::db::sqlite
