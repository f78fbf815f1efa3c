// The db module over real SQLite files in a temporary folder.
// Request-queue cases that need the credential store are in credential_store_test.cpp.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "db/db.hpp"
#include "db_test_support.hpp"

namespace vandrel {
namespace {

using dbtest::Raw;
using vandrel::testing::TempDir;
using namespace std::chrono_literals;

class Store : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(db::init_db(path)) << "init"; }
  TempDir dir;
  std::string path = dir.file("vandrel.db");
};

// ---- schema and connections ----

struct ColumnDef {
  const char* table;
  const char* name;
  const char* type;
  int notnull;
  const char* dflt;  // nullptr: no default
  int pk;
};

constexpr ColumnDef kColumns[] = {
    {"pending_requests", "id", "INTEGER", 0, nullptr, 1},
    {"pending_requests", "method", "TEXT", 1, nullptr, 0},
    {"pending_requests", "url", "TEXT", 1, nullptr, 0},
    {"pending_requests", "payload", "TEXT", 0, nullptr, 0},
    {"pending_requests", "auth_header", "TEXT", 0, nullptr, 0},
    {"pending_requests", "created_at", "TEXT", 1, "datetime('now')", 0},
    {"pending_requests", "retry_count", "INTEGER", 1, "0", 0},
    {"pending_requests", "queued_boot_id", "TEXT", 0, nullptr, 0},
    {"pending_requests", "queued_boottime_ms", "INTEGER", 0, nullptr, 0},
    {"cached_session", "id", "TEXT", 0, nullptr, 1},
    {"cached_session", "data", "TEXT", 1, nullptr, 0},
    {"cached_session", "updated_at", "TEXT", 1, "datetime('now')", 0},
    {"cached_auth", "key", "TEXT", 0, nullptr, 1},
    {"cached_auth", "value", "TEXT", 1, nullptr, 0},
    {"pending_screenshots", "id", "INTEGER", 0, nullptr, 1},
    {"pending_screenshots", "session_id", "TEXT", 1, nullptr, 0},
    {"pending_screenshots", "file_path", "TEXT", 1, nullptr, 0},
    {"pending_screenshots", "metadata", "TEXT", 1, nullptr, 0},
    {"pending_screenshots", "created_at", "TEXT", 1, "datetime('now')", 0},
    {"pending_screenshots", "retry_count", "INTEGER", 1, "0", 0},
    {"pending_screenshots", "queued_boot_id", "TEXT", 0, nullptr, 0},
    {"pending_screenshots", "queued_boottime_ms", "INTEGER", 0, nullptr, 0},
    {"recent_screenshots", "id", "INTEGER", 0, nullptr, 1},
    {"recent_screenshots", "screenshot_id", "TEXT", 1, nullptr, 0},
    {"recent_screenshots", "captured_at", "TEXT", 1, nullptr, 0},
    {"recent_screenshots", "thumbnail_path", "TEXT", 0, nullptr, 0},
    {"recent_screenshots", "created_at", "TEXT", 1, "datetime('now')", 0},
    {"app_activity", "id", "INTEGER", 0, nullptr, 1},
    {"app_activity", "session_id", "TEXT", 0, nullptr, 0},
    {"app_activity", "app_name", "TEXT", 1, nullptr, 0},
    {"app_activity", "window_title", "TEXT", 0, nullptr, 0},
    {"app_activity", "url", "TEXT", 0, nullptr, 0},
    {"app_activity", "category", "TEXT", 1, "'app'", 0},
    {"app_activity", "started_at", "TEXT", 1, nullptr, 0},
    {"app_activity", "ended_at", "TEXT", 1, nullptr, 0},
    {"app_activity", "duration_seconds", "INTEGER", 1, "0", 0},
    {"app_activity", "synced", "INTEGER", 1, "0", 0},
    {"app_activity", "created_at", "TEXT", 1, "datetime('now')", 0},
};

TEST(StoreSchema, FirstInitCreatesSixTablesAndTwoIndexesWithTheirColumns) {
  TempDir dir;
  auto path = dir.file("vandrel.db");
  ASSERT_FALSE(std::filesystem::exists(path));
  ASSERT_TRUE(db::init_db(path));
  ASSERT_TRUE(std::filesystem::exists(path));
  Raw raw(path);
  EXPECT_EQ(raw.texts("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY rowid"),
            (std::vector<std::string>{"pending_requests", "cached_session", "cached_auth", "pending_screenshots",
                                      "recent_screenshots", "app_activity"}));
  EXPECT_EQ(raw.texts("SELECT name || ' ' || tbl_name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL "
                      "ORDER BY rowid"),
            (std::vector<std::string>{"idx_app_activity_started app_activity", "idx_app_activity_synced app_activity"}));
  EXPECT_EQ(raw.texts("SELECT name FROM pragma_index_info('idx_app_activity_started')"),
            std::vector<std::string>{"started_at"});
  EXPECT_EQ(raw.texts("SELECT name FROM pragma_index_info('idx_app_activity_synced')"), std::vector<std::string>{"synced"});
  EXPECT_EQ(raw.integer("SELECT count(*) FROM sqlite_master WHERE type = 'trigger'"), 0);

  std::map<std::string, int> seen;
  for (const auto& c : kColumns) {
    SCOPED_TRACE(std::string(c.table) + "." + c.name);
    int cid = seen[c.table]++;
    auto where = std::string("FROM pragma_table_info('") + c.table + "') WHERE cid = " + std::to_string(cid);
    EXPECT_EQ(raw.text("SELECT name " + where), c.name);
    EXPECT_EQ(raw.text("SELECT type " + where), c.type);
    EXPECT_EQ(raw.integer("SELECT \"notnull\" " + where), c.notnull);
    EXPECT_EQ(raw.integer("SELECT pk " + where), c.pk);
    EXPECT_EQ(raw.text("SELECT coalesce(dflt_value, '<none>') " + where), c.dflt ? c.dflt : "<none>");
  }
  for (const auto& [table, count] : seen) {
    EXPECT_EQ(raw.integer("SELECT count(*) FROM pragma_table_info('" + table + "')"), count) << table;
  }
  // AUTOINCREMENT keeps its high-water mark in SQLite's own sequence table.
  EXPECT_EQ(raw.integer("SELECT count(*) FROM sqlite_master WHERE name = 'sqlite_sequence'"), 1);
  // No PRAGMA is issued: the journal stays SQLite's default.
  EXPECT_EQ(raw.text("PRAGMA journal_mode"), "delete");
}

TEST_F(Store, SecondInitSucceedsAndChangesNothing) {
  ASSERT_TRUE(db::queue_screenshot(path, "s1", "/tmp/a.png", "{}"));
  std::string before;
  {
    Raw raw(path);
    before = raw.texts("SELECT group_concat(sql, ';') FROM sqlite_master").front();
  }
  ASSERT_TRUE(db::init_db(path));
  Raw raw(path);
  EXPECT_EQ(raw.texts("SELECT group_concat(sql, ';') FROM sqlite_master").front(), before);
  EXPECT_EQ(raw.integer("SELECT count(*) FROM pending_screenshots"), 1);
}

// A store file written before the queues kept their running time: the next start adds the
// columns, the rows stay as they were (aged by created_at), and queueing works on.
TEST(StoreSchema, OlderStoreGetsTheQueueColumnsAndKeepsItsRows) {
  TempDir dir;
  auto path = dir.file("vandrel.db");
  {
    Raw raw(path);
    raw.exec("CREATE TABLE pending_requests (id INTEGER PRIMARY KEY AUTOINCREMENT, method TEXT NOT NULL, url TEXT NOT "
             "NULL, payload TEXT, auth_header TEXT, created_at TEXT NOT NULL DEFAULT (datetime('now')), retry_count "
             "INTEGER NOT NULL DEFAULT 0);"
             "CREATE TABLE pending_screenshots (id INTEGER PRIMARY KEY AUTOINCREMENT, session_id TEXT NOT NULL, "
             "file_path TEXT NOT NULL, metadata TEXT NOT NULL, created_at TEXT NOT NULL DEFAULT (datetime('now')), "
             "retry_count INTEGER NOT NULL DEFAULT 0);"
             "INSERT INTO pending_requests (method, url, created_at) VALUES ('POST', 'old', datetime('now', '-25 hours'));"
             "INSERT INTO pending_requests (method, url, created_at) VALUES ('POST', 'recent', datetime('now', '-1 hours'));"
             "INSERT INTO pending_screenshots (session_id, file_path, metadata, created_at) VALUES ('s', 'x.png', '{}', "
             "datetime('now', '-2 hours'));");
  }
  ASSERT_TRUE(db::init_db(path));
  ASSERT_TRUE(db::init_db(path));  // and once more: nothing left to add
  Raw raw(path);
  for (const char* table : {"pending_requests", "pending_screenshots"}) {
    EXPECT_EQ(raw.texts(std::string("SELECT name FROM pragma_table_info('") + table + "') WHERE name LIKE 'queued_%'"),
              (std::vector<std::string>{"queued_boot_id", "queued_boottime_ms"}))
        << table;
  }
  EXPECT_EQ(raw.integer("SELECT count(*) FROM pending_requests WHERE queued_boot_id IS NULL"), 2);
  ASSERT_TRUE(db::queue_request(path, "POST", "new", "{}", std::nullopt));
  EXPECT_EQ(raw.integer("SELECT count(*) FROM pending_requests WHERE url = 'new' AND queued_boot_id IS NOT NULL AND "
                        "queued_boottime_ms > 0"),
            1);
  auto purged = db::clear_old_requests(path);
  ASSERT_TRUE(purged) << purged.error();
  EXPECT_EQ(purged->past_age_limit, 1);
  EXPECT_EQ(raw.texts("SELECT url FROM pending_requests ORDER BY id"), (std::vector<std::string>{"recent", "new"}));
  EXPECT_EQ(db::get_pending_screenshots(path)->size(), 1u);
}

TEST(StoreSchema, ExistingTableWithOtherColumnsIsLeftAndOperationsFailWithSqliteError) {
  TempDir dir;
  auto path = dir.file("vandrel.db");
  {
    Raw raw(path);
    raw.exec("CREATE TABLE pending_screenshots (something TEXT)");
  }
  ASSERT_TRUE(db::init_db(path));
  Raw raw(path);
  EXPECT_EQ(raw.integer("SELECT count(*) FROM pragma_table_info('pending_screenshots')"), 1);
  EXPECT_EQ(raw.integer("SELECT count(*) FROM sqlite_master WHERE name = 'app_activity'"), 1);
  auto queued = db::queue_screenshot(path, "s", "/f.png", "{}");
  ASSERT_FALSE(queued);
  EXPECT_EQ(queued.error().text(), "table pending_screenshots has no column named session_id");
  auto listed = db::get_pending_screenshots(path);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().text(), "no such column: id");
}

TEST(StoreConnection, MissingFolderFailsWithUnableToOpenAndThePath) {
  TempDir dir;
  auto path = dir.file("no-such-folder/vandrel.db");
  auto r = db::init_db(path);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "unable to open database file: " + path);
  EXPECT_FALSE(std::filesystem::exists(dir.file("no-such-folder")));
  auto q = db::get_recent_screenshots(path);
  ASSERT_FALSE(q);
  EXPECT_EQ(q.error().text(), "unable to open database file: " + path);
}

TEST(StoreConnection, NulInThePathFailsBeforeAnythingIsOpened) {
  TempDir dir;
  std::string path = dir.file("vandrel");
  path += '\0';
  path += ".db";
  auto r = db::init_db(path);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("nul byte"), std::string::npos) << r.error();
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));  // not even the part before the NUL
}

TEST(StoreConnection, FileThatIsNotADatabaseFailsWithSqliteMessage) {
  TempDir dir;
  auto path = dir.file("vandrel.db");
  std::ofstream(path) << std::string(4096, 'x');
  auto r = db::init_db(path);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "file is not a database");
}

// Every operation on a store without its tables fails with SQLite's "no such table".
struct MissingTableCase {
  const char* name;
  std::function<std::string(const std::string&)> call;  // the error, or "" on success
  const char* table;
};

template <class R>
std::string error_of(const R& r) {
  return r ? std::string() : r.error().text();
}

TEST(StoreConnection, OperationsOnStoreWithoutTablesFailWithNoSuchTable) {
  const std::vector<MissingTableCase> cases = {
      {"get_auth", [](auto& p) { return error_of(db::get_auth(p, "orgId")); }, "cached_auth"},
      {"save_auth", [](auto& p) { return error_of(db::save_auth(p, "orgId", "o")); }, "cached_auth"},
      {"clear_auth", [](auto& p) { return error_of(db::clear_auth(p)); }, "cached_auth"},
      {"queue_request", [](auto& p) { return error_of(db::queue_request(p, "POST", "u", {}, {})); }, "pending_requests"},
      {"get_pending_requests", [](auto& p) { return error_of(db::get_pending_requests(p)); }, "pending_requests"},
      {"remove_request", [](auto& p) { return error_of(db::remove_request(p, 1)); }, "pending_requests"},
      {"increment_retry", [](auto& p) { return error_of(db::increment_retry(p, 1)); }, "pending_requests"},
      {"clear_old_requests", [](auto& p) { return error_of(db::clear_old_requests(p)); }, "pending_requests"},
      {"queue_screenshot", [](auto& p) { return error_of(db::queue_screenshot(p, "s", "f", "{}")); }, "pending_screenshots"},
      {"get_pending_screenshots", [](auto& p) { return error_of(db::get_pending_screenshots(p)); }, "pending_screenshots"},
      {"remove_screenshot", [](auto& p) { return error_of(db::remove_screenshot(p, 1)); }, "pending_screenshots"},
      {"increment_screenshot_retry", [](auto& p) { return error_of(db::increment_screenshot_retry(p, 1)); },
       "pending_screenshots"},
      {"clear_old_screenshots", [](auto& p) { return error_of(db::clear_old_screenshots(p)); }, "pending_screenshots"},
      {"save_recent_screenshot", [](auto& p) { return error_of(db::save_recent_screenshot(p, "a", "b", {})); },
       "recent_screenshots"},
      {"get_recent_screenshots", [](auto& p) { return error_of(db::get_recent_screenshots(p)); }, "recent_screenshots"},
      {"insert_app_activity", [](auto& p) { return error_of(db::insert_app_activity(p, {"a", "t", {}, "app", "s", "e", 1}, {})); },
       "app_activity"},
      {"get_unsynced_app_activity", [](auto& p) { return error_of(db::get_unsynced_app_activity(p, 10)); }, "app_activity"},
      {"mark_app_activity_synced", [](auto& p) { return error_of(db::mark_app_activity_synced(p, {1})); }, "app_activity"},
      {"clear_old_app_activity", [](auto& p) { return error_of(db::clear_old_app_activity(p)); }, "app_activity"},
      {"get_app_activity_for_today", [](auto& p) { return error_of(db::get_app_activity_for_today(p)); }, "app_activity"},
  };
  TempDir dir;
  auto path = dir.file("empty.db");
  std::ofstream(path).close();  // a file without the tables; a missing one is made again with them
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(path), std::string("no such table: ") + c.table);
  }
}

TEST_F(Store, DeletedQueueIdsAreNeverGivenOutAgain) {
  ASSERT_TRUE(db::queue_screenshot(path, "s", "a", "{}"));
  ASSERT_TRUE(db::queue_screenshot(path, "s", "b", "{}"));
  auto rows = db::get_pending_screenshots(path);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  ASSERT_TRUE(db::remove_screenshot(path, rows->back().id));
  ASSERT_TRUE(db::queue_screenshot(path, "s", "c", "{}"));
  auto after = db::get_pending_screenshots(path);
  ASSERT_TRUE(after);
  ASSERT_EQ(after->size(), 2u);
  EXPECT_GT(after->back().id, rows->back().id);
  EXPECT_EQ(after->back().file_path, "c");
}

// Another connection holds the write lock; our write waits for it up to 5 s. The checks
// order events instead of timing them, so a loaded machine cannot change their outcome;
// only the lower bound of the wait is timed, and load can only lengthen a wait.
class BusyTimeout : public Store {
 protected:
  void take_lock() {
    holder_ = std::make_unique<Raw>(path);
    holder_->exec("BEGIN IMMEDIATE; INSERT INTO cached_session (id, data) VALUES ('x', 'y')");
  }
  void release_lock_after(std::chrono::milliseconds hold) {
    releaser_ = std::thread([this, hold] {
      std::this_thread::sleep_for(hold);
      releasing_ = true;
      holder_->exec("COMMIT");
    });
  }
  void TearDown() override {
    if (releaser_.joinable()) releaser_.join();
  }
  std::unique_ptr<Raw> holder_;
  std::thread releaser_;
  std::atomic<bool> releasing_{false};
};

TEST_F(BusyTimeout, WriteWaitsForALockReleasedAfterOneSecondAndSucceeds) {
  take_lock();
  release_lock_after(1000ms);
  auto r = db::queue_screenshot(path, "s", "f.png", "{}");
  ASSERT_TRUE(r) << r.error();
  // The write could only have gone through once the holder let go.
  EXPECT_TRUE(releasing_);
  releaser_.join();
  Raw raw(path);
  EXPECT_EQ(raw.integer("SELECT count(*) FROM pending_screenshots"), 1);
}

TEST_F(BusyTimeout, WriteFailsWithDatabaseIsLockedWhenTheLockOutlastsFiveSeconds) {
  // The lock is held until the write has given up, however long that takes.
  take_lock();
  auto start = std::chrono::steady_clock::now();
  auto r = db::queue_screenshot(path, "s", "f.png", "{}");
  auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "database is locked");
  EXPECT_GE(waited, 4800ms);
  holder_->exec("COMMIT");
  Raw raw(path);
  EXPECT_EQ(raw.integer("SELECT count(*) FROM pending_screenshots"), 0);
  EXPECT_EQ(raw.integer("SELECT count(*) FROM cached_session"), 1);
}

// ---- strict row conversion ----

TEST_F(Store, NullOptionalColumnsReadAsAbsentAndNullWindowTitleAsEmpty) {
  {
    Raw raw(path);
    raw.exec("INSERT INTO recent_screenshots (screenshot_id, captured_at, thumbnail_path) VALUES ('a', 't', NULL);"
             "INSERT INTO app_activity (session_id, app_name, window_title, url, started_at, ended_at) "
             "VALUES (NULL, 'app', NULL, NULL, strftime('%Y-%m-%dT%H:%M:%SZ', 'now'), 'e')");
  }
  auto recent = db::get_recent_screenshots(path);
  ASSERT_TRUE(recent) << recent.error();
  ASSERT_EQ(recent->size(), 1u);
  EXPECT_FALSE(recent->front().thumbnail_path);
  auto pending = db::get_unsynced_app_activity(path, 10);
  ASSERT_TRUE(pending) << pending.error();
  ASSERT_EQ(pending->size(), 1u);
  EXPECT_FALSE(pending->front().session_id);
  EXPECT_FALSE(pending->front().url);
  EXPECT_EQ(pending->front().window_title, "");
  EXPECT_EQ(pending->front().category, "app");  // the column default
  auto today = db::get_app_activity_for_today(path);
  ASSERT_TRUE(today) << today.error();
  ASSERT_EQ(today->size(), 1u);
  EXPECT_EQ(today->front().window_title, "");
  EXPECT_FALSE(today->front().url);
}

TEST_F(Store, WindowTitleOfAnyStorageClassOrInvalidUtf8ReadsAsEmptyWithoutFailing) {
  {
    Raw raw(path);
    for (const char* title : {"X'00FF'", "CAST(X'C328' AS TEXT)", "NULL", "'fine'"}) {
      raw.exec(std::string("INSERT INTO app_activity (app_name, window_title, started_at, ended_at) VALUES ('a', ") +
               title + ", strftime('%Y-%m-%dT%H:%M:%SZ', 'now'), 'e')");
    }
  }
  auto pending = db::get_unsynced_app_activity(path, 10);
  ASSERT_TRUE(pending) << pending.error();
  ASSERT_EQ(pending->size(), 4u);
  EXPECT_EQ((*pending)[0].window_title, "");
  EXPECT_EQ((*pending)[1].window_title, "");
  EXPECT_EQ((*pending)[2].window_title, "");
  EXPECT_EQ((*pending)[3].window_title, "fine");
  auto today = db::get_app_activity_for_today(path);
  ASSERT_TRUE(today) << today.error();
  EXPECT_EQ(today->size(), 4u);
}

// One row with a value of the wrong storage class fails the whole list.
struct BadRowCase {
  const char* name;
  const char* insert_good;
  const char* insert_bad;
  std::function<std::string(const std::string&)> read;  // "" on success, else the error
};

TEST_F(Store, OneRowOfTheWrongStorageClassFailsTheWholeList) {
  auto pending_requests = [](const std::string& p) { return error_of(db::get_pending_requests(p)); };
  auto pending_shots = [](const std::string& p) { return error_of(db::get_pending_screenshots(p)); };
  auto recent = [](const std::string& p) { return error_of(db::get_recent_screenshots(p)); };
  auto unsynced = [](const std::string& p) { return error_of(db::get_unsynced_app_activity(p, 10)); };
  auto today = [](const std::string& p) { return error_of(db::get_app_activity_for_today(p)); };
  const char* good_request = "INSERT INTO pending_requests (method, url) VALUES ('POST', 'u')";
  const char* good_shot = "INSERT INTO pending_screenshots (session_id, file_path, metadata) VALUES ('s', 'f', '{}')";
  const char* good_recent = "INSERT INTO recent_screenshots (screenshot_id, captured_at) VALUES ('a', 't')";
  const char* good_activity =
      "INSERT INTO app_activity (app_name, started_at, ended_at) VALUES ('a', strftime('%Y-%m-%dT%H:%M:%SZ', 'now'), 'e')";
  const std::vector<BadRowCase> cases = {
      {"blob method", good_request, "INSERT INTO pending_requests (method, url) VALUES (X'41', 'u')", pending_requests},
      {"invalid utf-8 url", good_request, "INSERT INTO pending_requests (method, url) VALUES ('POST', CAST(X'FF' AS TEXT))",
       pending_requests},
      {"blob payload", good_request, "INSERT INTO pending_requests (method, url, payload) VALUES ('POST', 'u', X'7B7D')",
       pending_requests},
      {"real retry_count", good_request,
       "INSERT INTO pending_requests (method, url, retry_count) VALUES ('POST', 'u', 1.5)", pending_requests},
      {"text retry_count", good_request,
       "INSERT INTO pending_requests (method, url, retry_count) VALUES ('POST', 'u', 'many')", pending_requests},
      {"blob metadata", good_shot,
       "INSERT INTO pending_screenshots (session_id, file_path, metadata) VALUES ('s', 'f', X'00')", pending_shots},
      {"blob thumbnail", good_recent,
       "INSERT INTO recent_screenshots (screenshot_id, captured_at, thumbnail_path) VALUES ('a', 't', X'00')", recent},
      {"blob session_id", good_activity,
       "INSERT INTO app_activity (session_id, app_name, started_at, ended_at) VALUES (X'00', 'a', 's', 'e')", unsynced},
      {"real duration", good_activity,
       "INSERT INTO app_activity (app_name, started_at, ended_at, duration_seconds) "
       "VALUES ('a', strftime('%Y-%m-%dT%H:%M:%SZ', 'now'), 'e', 2.5)",
       today},
      {"blob url", good_activity,
       "INSERT INTO app_activity (app_name, url, started_at, ended_at) "
       "VALUES ('a', X'00', strftime('%Y-%m-%dT%H:%M:%SZ', 'now'), 'e')",
       today},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    auto p = d.file("vandrel.db");
    ASSERT_TRUE(db::init_db(p));
    {
      Raw raw(p);
      raw.exec(c.insert_good);
      raw.exec(c.insert_bad);
      raw.exec(c.insert_good);
    }
    auto err = c.read(p);
    EXPECT_NE(err, "");
    EXPECT_EQ(err.find("no such"), std::string::npos) << err;
  }
}

// ---- the request queue (rows without a header need no credential store) ----

TEST_F(Store, RequestQueueKeepsOldestFiftyFirstAndTheRestForTheNextRead) {
  for (int i = 0; i < 60; ++i) ASSERT_TRUE(db::queue_request(path, "POST", "u" + std::to_string(i), "{}", {}));
  auto first = db::get_pending_requests(path);
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(first->size(), 50u);
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ((*first)[i].url, "u" + std::to_string(i));
    if (i > 0) {
      EXPECT_GT((*first)[i].id, (*first)[i - 1].id);
    }
  }
  for (const auto& r : *first) ASSERT_TRUE(db::remove_request(path, r.id));
  auto second = db::get_pending_requests(path);
  ASSERT_TRUE(second);
  ASSERT_EQ(second->size(), 10u);
  EXPECT_EQ(second->front().url, "u50");
  EXPECT_EQ(second->back().url, "u59");
}

TEST_F(Store, QueuedRequestWithAbsentPayloadAndHeaderStoresNullAndReadsAbsent) {
  ASSERT_TRUE(db::queue_request(path, "POST", "http://h/x", {}, {}));
  Raw raw(path);
  EXPECT_EQ(raw.text("SELECT typeof(payload) || ',' || typeof(auth_header) FROM pending_requests"), "null,null");
  EXPECT_EQ(raw.text("SELECT created_at = datetime('now') OR created_at = datetime('now', '-1 seconds') "
                     "FROM pending_requests"),
            "1");
  auto rows = db::get_pending_requests(path);
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0], (db::PendingRequest{(*rows)[0].id, "POST", "http://h/x", std::nullopt, std::nullopt, 0}));
}

TEST_F(Store, RetryIsCountedInTheDatabase) {
  ASSERT_TRUE(db::queue_request(path, "POST", "u", "{}", {}));
  auto rows = db::get_pending_requests(path);
  ASSERT_TRUE(rows);
  auto id = rows->front().id;
  {
    Raw raw(path);
    raw.exec("UPDATE pending_requests SET retry_count = 7");  // as another process would have counted
  }
  ASSERT_TRUE(db::increment_retry(path, id));
  ASSERT_TRUE(db::increment_retry(path, id));
  auto after = db::get_pending_requests(path);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->front().retry_count, 9);
}

TEST_F(Store, RemovingOrCountingAMissingRequestSucceedsAndChangesNothing) {
  ASSERT_TRUE(db::queue_request(path, "POST", "u", "{}", {}));
  ASSERT_TRUE(db::remove_request(path, 9999));
  ASSERT_TRUE(db::increment_retry(path, 9999));
  auto rows = db::get_pending_requests(path);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->front().retry_count, 0);
}

TEST_F(Store, LegacyPlainHeaderValueIsReadAsItStands) {
  {
    Raw raw(path);
    raw.exec("INSERT INTO pending_requests (method, url, payload, auth_header) VALUES ('POST', 'u', '{}', 'Bearer old')");
  }
  auto rows = db::get_pending_requests(path);
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->front().auth_header, "Bearer old");
}

// Rows of a queue table with their age and retry count, and whether a purge keeps them.
struct PurgeRow {
  const char* age;  // SQLite modifier for created_at
  int retry_count;
  bool kept;
};

constexpr PurgeRow kQueuePurgeRows[] = {
    {"-0 seconds", 0, true},  {"-23 hours", 0, true},   {"-23 hours", 10, true}, {"-0 seconds", 10, true},
    {"-0 seconds", 11, false}, {"-23 hours", 11, false}, {"-25 hours", 0, false}, {"-25 hours", 10, false},
    {"-3 days", 0, false},
};

TEST_F(Store, RequestPurgeDeletesRowsFailedMoreThanTenTimesOrOlderThanADay) {
  {
    Raw raw(path);
    for (const auto& r : kQueuePurgeRows) {
      raw.exec(std::string("INSERT INTO pending_requests (method, url, created_at, retry_count) VALUES ('POST', '") +
               r.age + "/" + std::to_string(r.retry_count) + "', datetime('now', '" + r.age + "'), " +
               std::to_string(r.retry_count) + ")");
    }
  }
  ASSERT_TRUE(db::clear_old_requests(path));
  auto rows = db::get_pending_requests(path);
  ASSERT_TRUE(rows);
  std::vector<std::string> kept, expected;
  for (const auto& r : *rows) kept.push_back(r.url);
  for (const auto& r : kQueuePurgeRows) {
    if (r.kept) expected.push_back(std::string(r.age) + "/" + std::to_string(r.retry_count));
  }
  EXPECT_EQ(kept, expected);
}

TEST_F(Store, RequestWithTenRetriesSurvivesThePurgeUntilOneMoreRetry) {
  ASSERT_TRUE(db::queue_request(path, "POST", "u", "{}", {}));
  {
    Raw raw(path);
    raw.exec("UPDATE pending_requests SET retry_count = 10");
  }
  ASSERT_TRUE(db::clear_old_requests(path));
  auto rows = db::get_pending_requests(path);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  ASSERT_TRUE(db::increment_retry(path, rows->front().id));
  ASSERT_TRUE(db::clear_old_requests(path));
  rows = db::get_pending_requests(path);
  ASSERT_TRUE(rows);
  EXPECT_TRUE(rows->empty());
}

TEST_F(Store, CredentialCacheKeepsTheLastValueOfAKeyAndClearsAll) {
  auto absent = db::get_auth(path, "orgId");
  ASSERT_TRUE(absent);
  EXPECT_FALSE(*absent);
  ASSERT_TRUE(db::save_auth(path, "orgId", "org-1"));
  ASSERT_TRUE(db::save_auth(path, "orgId", "org-2"));
  ASSERT_TRUE(db::save_auth(path, "other", "x"));
  EXPECT_EQ(*db::get_auth(path, "orgId"), "org-2");
  {
    Raw raw(path);
    EXPECT_EQ(raw.integer("SELECT count(*) FROM cached_auth WHERE key = 'orgId'"), 1);
  }
}

TEST(StoreCredentialCache, MissingCachedAuthTableIsAnErrorNotAbsent) {
  TempDir dir;
  auto path = dir.file("vandrel.db");
  {
    Raw raw(path);
    raw.exec("CREATE TABLE pending_requests (id INTEGER)");
  }
  for (const char* key : {"orgId", "token"}) {
    auto r = db::get_auth(path, key);
    ASSERT_FALSE(r) << key;
    EXPECT_EQ(r.error().text(), "no such table: cached_auth");
  }
}

TEST(StoreCredentialCache, UnopenableStoreIsAnErrorNotAbsent) {
  TempDir dir;
  auto path = dir.file("missing/vandrel.db");
  auto r = db::get_auth(path, "orgId");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "unable to open database file: " + path);
}

TEST_F(Store, ValueOfTheWrongStorageClassReadsAsAbsent) {
  {
    Raw raw(path);
    raw.exec("INSERT INTO cached_auth (key, value) VALUES ('orgId', X'0102')");
  }
  auto r = db::get_auth(path, "orgId");
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
}

// ---- screenshot queue and recent screenshots ----

TEST_F(Store, ScreenshotQueueReturnsTenOldestAndSkipsRowsFailedElevenTimes) {
  {
    Raw raw(path);
    raw.exec("INSERT INTO pending_screenshots (session_id, file_path, metadata, retry_count) VALUES ('s', 'old', '{}', 11)");
  }
  for (int i = 0; i < 15; ++i) ASSERT_TRUE(db::queue_screenshot(path, "s", "f" + std::to_string(i), "{\"i\":1}"));
  auto rows = db::get_pending_screenshots(path);
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 10u);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ((*rows)[i].file_path, "f" + std::to_string(i));
    EXPECT_EQ((*rows)[i].session_id, "s");
    EXPECT_EQ((*rows)[i].metadata, "{\"i\":1}");
    EXPECT_EQ((*rows)[i].retry_count, 0);
  }
}

TEST_F(Store, ScreenshotWithTenRetriesIsReadUntilOneMoreThenPurgedLeavingItsFile) {
  auto png = dir.file("shot.png");
  std::ofstream(png) << "png";
  ASSERT_TRUE(db::queue_screenshot(path, "s", png, "{}"));
  {
    Raw raw(path);
    raw.exec("UPDATE pending_screenshots SET retry_count = 10");
  }
  auto rows = db::get_pending_screenshots(path);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->front().retry_count, 10);
  auto none = db::clear_old_screenshots(path);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->texts.empty());
  ASSERT_EQ(db::get_pending_screenshots(path)->size(), 1u);
  ASSERT_TRUE(db::increment_screenshot_retry(path, rows->front().id));
  EXPECT_TRUE(db::get_pending_screenshots(path)->empty());
  auto purged = db::clear_old_screenshots(path);
  ASSERT_TRUE(purged);
  EXPECT_EQ(purged->texts, std::vector<std::string>{png});
  EXPECT_EQ(purged->past_retry_limit, 1);
  Raw raw(path);
  EXPECT_EQ(raw.integer("SELECT count(*) FROM pending_screenshots"), 0);
  EXPECT_TRUE(std::filesystem::exists(png));
}

TEST_F(Store, ScreenshotPurgeAndItsPathListAgreeAtTheBoundaries) {
  {
    Raw raw(path);
    for (const auto& r : kQueuePurgeRows) {
      raw.exec(std::string("INSERT INTO pending_screenshots (session_id, file_path, metadata, created_at, retry_count) "
                           "VALUES ('s', '") +
               r.age + "/" + std::to_string(r.retry_count) + "', '{}', datetime('now', '" + r.age + "'), " +
               std::to_string(r.retry_count) + ")");
    }
  }
  std::vector<std::string> doomed, kept;
  for (const auto& r : kQueuePurgeRows) {
    (r.kept ? kept : doomed).push_back(std::string(r.age) + "/" + std::to_string(r.retry_count));
  }
  auto paths = db::clear_old_screenshots(path);
  ASSERT_TRUE(paths) << paths.error();
  EXPECT_EQ(paths->texts, doomed);
  Raw raw(path);
  EXPECT_EQ(raw.texts("SELECT file_path FROM pending_screenshots ORDER BY id"), kept);
  EXPECT_TRUE(db::clear_old_screenshots(path)->texts.empty());
}

// A doomed row whose path is not text is still purged: one bad row never blocks the purge.
TEST_F(Store, ScreenshotPurgeDeletesARowWhosePathIsNotText) {
  {
    Raw raw(path);
    raw.exec("INSERT INTO pending_screenshots (session_id, file_path, metadata, retry_count) VALUES ('s', X'00', '{}', 11)");
    raw.exec("INSERT INTO pending_screenshots (session_id, file_path, metadata, retry_count) VALUES ('s', 'b', '{}', 11)");
  }
  auto paths = db::clear_old_screenshots(path);
  ASSERT_TRUE(paths) << paths.error();
  EXPECT_EQ(paths->texts, (std::vector<std::string>{"", "b"}));
  EXPECT_EQ(Raw(path).integer("SELECT count(*) FROM pending_screenshots"), 0);
}


TEST_F(Store, RemovingOrCountingAMissingScreenshotSucceeds) {
  ASSERT_TRUE(db::remove_screenshot(path, 42));
  ASSERT_TRUE(db::increment_screenshot_retry(path, 42));
}

TEST_F(Store, RecentRowsWithoutUsableIdOrTimeAreStoredThenDroppedByTheListing) {
  ASSERT_TRUE(db::save_recent_screenshot(path, "unknown", "2026-01-01T00:00:00Z", "/t1.png"));
  ASSERT_TRUE(db::save_recent_screenshot(path, "", "2026-01-01T00:00:00Z", {}));
  ASSERT_TRUE(db::save_recent_screenshot(path, "id-3", "", {}));
  ASSERT_TRUE(db::save_recent_screenshot(path, "id-4", "2026-01-01T00:00:04Z", {}));
  {
    Raw raw(path);
    EXPECT_EQ(raw.integer("SELECT count(*) FROM recent_screenshots"), 4);
  }
  auto rows = db::get_recent_screenshots(path);
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->front().screenshot_id, "id-4");
  EXPECT_EQ(rows->front().captured_at, "2026-01-01T00:00:04Z");
  EXPECT_FALSE(rows->front().thumbnail_path);
  Raw raw(path);
  EXPECT_EQ(raw.integer("SELECT count(*) FROM recent_screenshots"), 1);
  EXPECT_EQ(raw.text("SELECT typeof(thumbnail_path) FROM recent_screenshots"), "null");
}

TEST_F(Store, RecentRowOlderThanSevenDaysIsListedUntilTheNextSave) {
  ASSERT_TRUE(db::save_recent_screenshot(path, "old", "2026-01-01T00:00:00Z", "/thumb.png"));
  ASSERT_TRUE(db::save_recent_screenshot(path, "six-days", "2026-01-01T00:00:00Z", {}));
  {
    Raw raw(path);
    raw.exec("UPDATE recent_screenshots SET created_at = datetime('now', '-8 days') WHERE screenshot_id = 'old';"
             "UPDATE recent_screenshots SET created_at = datetime('now', '-6 days') WHERE screenshot_id = 'six-days'");
  }
  auto listed = db::get_recent_screenshots(path);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ(listed->back().thumbnail_path, "/thumb.png");
  ASSERT_TRUE(db::save_recent_screenshot(path, "new", "2020-01-01T00:00:00Z", {}));  // age is by recording time
  listed = db::get_recent_screenshots(path);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].screenshot_id, "new");
  EXPECT_EQ((*listed)[1].screenshot_id, "six-days");
}

TEST_F(Store, RecentListingReturnsTheFiveHundredNewestNewestFirst) {
  {
    Raw raw(path);
    raw.exec("BEGIN");
    for (int i = 0; i < 600; ++i) {
      raw.exec("INSERT INTO recent_screenshots (screenshot_id, captured_at) VALUES ('s" + std::to_string(i) + "', 't')");
    }
    raw.exec("COMMIT");
  }
  auto rows = db::get_recent_screenshots(path);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 500u);
  EXPECT_EQ(rows->front().screenshot_id, "s599");
  EXPECT_EQ(rows->back().screenshot_id, "s100");
  for (std::size_t i = 1; i < rows->size(); ++i) EXPECT_LT((*rows)[i].id, (*rows)[i - 1].id);
}

// ---- application-activity rows ----

db::AppActivityRow segment(std::string app, std::string started_at) {
  return {std::move(app), "title", "https://example.org/", "browser", std::move(started_at), "2026-01-01T00:01:00Z", 60};
}

TEST(StoreActivity, MarkingAnEmptyListSucceedsWithoutOpeningTheStore) {
  TempDir dir;
  std::string nul_path = dir.file("x");
  nul_path += '\0';
  for (const std::string& path : {dir.file("missing/vandrel.db"), dir.file("vandrel.db"), nul_path}) {
    EXPECT_TRUE(db::mark_app_activity_synced(path, {}));
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(Store, MarkingIdsFiveNineAndTwelveSetsExactlyThoseRows) {
  for (int i = 1; i <= 14; ++i) ASSERT_TRUE(db::insert_app_activity(path, segment("a" + std::to_string(i), "s"), "sess"));
  ASSERT_TRUE(db::mark_app_activity_synced(path, {5, 9, 12, 9}));
  Raw raw(path);
  EXPECT_EQ(raw.texts("SELECT id FROM app_activity WHERE synced = 1 ORDER BY id"),
            (std::vector<std::string>{"5", "9", "12"}));
  EXPECT_TRUE(db::mark_app_activity_synced(path, {1000}));
}

TEST_F(Store, UnsyncedReadReturnsTwoHundredOldestThenTheOtherFifty) {
  {
    Raw raw(path);
    raw.exec("BEGIN");
    for (int i = 0; i < 250; ++i) {
      raw.exec("INSERT INTO app_activity (app_name, started_at, ended_at) VALUES ('a" + std::to_string(i) + "', 's', 'e')");
    }
    raw.exec("COMMIT");
  }
  auto first = db::get_unsynced_app_activity(path, 200);
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(first->size(), 200u);
  EXPECT_EQ(first->front().app_name, "a0");
  EXPECT_EQ(first->back().app_name, "a199");
  std::vector<std::int64_t> ids;
  for (const auto& r : *first) ids.push_back(r.id);
  ASSERT_TRUE(db::mark_app_activity_synced(path, ids));
  auto second = db::get_unsynced_app_activity(path, 200);
  ASSERT_TRUE(second);
  ASSERT_EQ(second->size(), 50u);
  EXPECT_EQ(second->front().app_name, "a200");
}

TEST_F(Store, ActivityPurgeDeletesOnlyUploadedRowsOlderThanSevenDays) {
  {
    Raw raw(path);
    raw.exec("INSERT INTO app_activity (app_name, started_at, ended_at, synced, created_at) VALUES "
             "('sent-8d', 's', 'e', 1, datetime('now', '-8 days')),"
             "('sent-6d', 's', 'e', 1, datetime('now', '-6 days')),"
             "('unsent-30d', 's', 'e', 0, datetime('now', '-30 days')),"
             "('sent-now', 's', 'e', 1, datetime('now'))");
  }
  ASSERT_TRUE(db::clear_old_app_activity(path));
  Raw raw(path);
  EXPECT_EQ(raw.texts("SELECT app_name FROM app_activity ORDER BY id"),
            (std::vector<std::string>{"sent-6d", "unsent-30d", "sent-now"}));
}

TEST_F(Store, SegmentWithoutUrlOrSessionStoresNullsAndAnEmptyTitleAsText) {
  db::AppActivityRow s{"Terminal", "", std::nullopt, "app", "2026-01-01T00:00:00Z", "2026-01-01T00:00:30Z", 30};
  ASSERT_TRUE(db::insert_app_activity(path, s, std::nullopt));
  {
    Raw raw(path);
    EXPECT_EQ(raw.text("SELECT typeof(session_id) || ',' || typeof(url) || ',' || typeof(window_title) || ',' || "
                       "typeof(duration_seconds) || ',' || synced FROM app_activity"),
              "null,null,text,integer,0");
  }
  auto rows = db::get_unsynced_app_activity(path, 10);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0], (db::PendingAppActivity{(*rows)[0].id, std::nullopt, "Terminal", "", std::nullopt, "app",
                                                "2026-01-01T00:00:00Z", "2026-01-01T00:00:30Z", 30}));
  ASSERT_TRUE(db::insert_app_activity(path, segment("Browser", "x"), "sess-1"));
  rows = db::get_unsynced_app_activity(path, 10);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[1].session_id, "sess-1");
  EXPECT_EQ((*rows)[1].url, "https://example.org/");
  EXPECT_EQ((*rows)[1].window_title, "title");
  EXPECT_EQ((*rows)[1].category, "browser");
  EXPECT_EQ(db::get_unsynced_app_activity(path, 1)->size(), 1u);
}

TEST_F(Store, TodaysActivityListsRowsStartedOnTheCurrentUtcDate) {
  std::string today, yesterday;
  {
    Raw raw(path);
    today = *raw.text("SELECT date('now')");
    yesterday = *raw.text("SELECT date('now', '-1 day')");
  }
  struct Case {
    std::string app;
    std::string started_at;
    bool listed;
  };
  const std::vector<Case> cases = {
      {"early-today", today + "T00:00:05Z", true},
      {"yesterday-late", yesterday + "T23:59:59Z", false},
      {"yesterday-in-utc", today + "T01:00:00+02:00", false},  // 23:00 UTC the day before
      {"offset-today", yesterday + "T23:30:00-01:00", true},   // 00:30 UTC today
      {"unreadable", "not a time", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    auto s = segment(c.app, c.started_at);
    s.ended_at = today + "T00:10:00Z";
    ASSERT_TRUE(db::insert_app_activity(path, s, "sess"));
  }
  ASSERT_TRUE(db::mark_app_activity_synced(path, {1}));  // uploaded rows are listed too
  auto rows = db::get_app_activity_for_today(path);
  ASSERT_TRUE(rows) << rows.error();
  std::vector<std::string> listed, expected = {"early-today", "offset-today"};
  for (const auto& r : *rows) listed.push_back(r.app_name);
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, expected);
  for (const auto& r : *rows) {
    if (r.app_name == "early-today") {
      EXPECT_EQ(r, (db::AppActivityRow{"early-today", "title", "https://example.org/", "browser", today + "T00:00:05Z",
                                       today + "T00:10:00Z", 60}));
    }
  }
}

TEST_F(Store, TodaysActivityReturnsTheThousandLatestStartsLatestFirst) {
  std::string today;
  {
    Raw raw(path);
    today = *raw.text("SELECT date('now')");
    raw.exec("BEGIN");
    for (int i = 0; i < 1200; ++i) {
      // Inserted in shuffled order so the listing must sort by started_at, not by id.
      int k = (i * 7) % 1200;
      char ts[64];
      std::snprintf(ts, sizeof ts, "%sT%02d:%02d:%02dZ", today.c_str(), k / 3600, (k / 60) % 60, k % 60);
      raw.exec(std::string("INSERT INTO app_activity (app_name, started_at, ended_at) VALUES ('a', '") + ts + "', 'e')");
    }
    raw.exec("COMMIT");
  }
  auto rows = db::get_app_activity_for_today(path);
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 1000u);
  EXPECT_EQ(rows->front().started_at, today + "T00:19:59Z");  // second 1199
  EXPECT_EQ(rows->back().started_at, today + "T00:03:20Z");   // second 200
  for (std::size_t i = 1; i < rows->size(); ++i) EXPECT_GT((*rows)[i - 1].started_at, (*rows)[i].started_at);
}

}  // namespace
}  // namespace vandrel
