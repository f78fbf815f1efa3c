// The credential cache: the table cached_auth, with the access token kept in the system
// credential store instead.
#include "db/credentials.hpp"
#include "db/store.hpp"

namespace vandrel::db {
namespace {

using store::Connection;
using store::run;
using store::with_store;

constexpr std::string_view kGetAuth = "SELECT value FROM cached_auth WHERE key = ?1";
constexpr std::string_view kSaveAuth = "INSERT OR REPLACE INTO cached_auth (key, value) VALUES (?1, ?2)";
constexpr std::string_view kClearAuth = "DELETE FROM cached_auth";
constexpr std::string_view kDeleteAuthKey = "DELETE FROM cached_auth WHERE key = ?1";

constexpr std::string_view kTokenKey = "token";
// Left by a sign-out whose token erase the credential store refused: the token still held
// there no longer counts until a new sign-in saves one.
constexpr std::string_view kSignedOutKey = "signedOut";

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

}  // namespace vandrel::db
