#pragma once
// A thin RAII layer over the SQLite C API: a connection opened the way every store operation
// opens it, prepared statements with positional bindings, and strict column readers.
// Errors are SQLite's own messages.
#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.hpp"

namespace vandrel::db::sqlite {

class Statement;

// A store error with SQLite's text and, for people, why in a few words ("the disk is full").
Error store_error(sqlite3* db, std::string text);
std::string reason_of(sqlite3* db, int code);

class Connection {
 public:
  // READWRITE | CREATE | URI | NOMUTEX, extended result codes, busy time-out of 5000 ms.
  // A path holding a NUL byte fails before anything is opened.
  static Result<Connection> open(const std::string& path);

  Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  Connection& operator=(Connection&&) = delete;
  Connection(const Connection&) = delete;
  ~Connection();

  // Runs a batch of statements, stopping at the first that fails.
  Status exec_batch(const char* sql);
  Result<Statement> prepare(std::string_view sql);
  // Rows changed by the most recent INSERT, UPDATE or DELETE.
  std::int64_t changes() const;
  std::string message() const;

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  sqlite3* db_;
};

class Statement {
 public:
  Statement(Statement&& other) noexcept : stmt_(std::exchange(other.stmt_, nullptr)), db_(other.db_) {}
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  ~Statement();

  // Placeholders are 1-based, as in "?1".
  Status bind(int index, std::string_view text);
  Status bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Status bind(int index, std::int64_t value);
  Status bind(int index, const std::optional<std::string>& text);  // absent binds NULL

  // True when a row is ready, false when the statement is done.
  Result<bool> step();
  // Steps to the end (statements that change rows).
  Status run();

  // Column readers of the current row (0-based). The strict ones fail on another storage class.
  Result<std::int64_t> integer(int column) const;
  Result<std::string> text(int column) const;
  Result<std::optional<std::string>> optional_text(int column) const;
  // The integer, or nothing for any other storage class; never fails.
  std::optional<std::int64_t> optional_integer(int column) const;
  // Text when it is valid UTF-8 text, otherwise the empty text; never fails.
  std::string lenient_text(int column) const;

 private:
  friend class Connection;
  Statement(sqlite3_stmt* stmt, sqlite3* db) : stmt_(stmt), db_(db) {}
  std::string type_error(int column, const char* expected) const;
  sqlite3_stmt* stmt_;
  sqlite3* db_;
};

}  // namespace vandrel::db::sqlite
