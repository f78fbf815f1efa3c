// The credential store (Secret Service through libsecret) and the db operations that keep
// the token and queued Authorization values in it. Runs against the
// session's real Secret Service (scripts/test-suites starts an unlocked gnome-keyring); the
// cases without one run in a child process whose bus address points at nothing.
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "db/db.hpp"
#include "db/testing.hpp"
#include "db_test_support.hpp"
#include "platform/credential_store.hpp"

extern char** environ;

namespace vandrel {
namespace {

using dbtest::Raw;
using vandrel::testing::TempDir;
using namespace std::chrono_literals;

platform::CredentialStore& keyring() { return platform::system_credential_store(); }

// A store file in a temporary folder; every credential item of its scope goes at the end.
class Credentials : public ::testing::Test {
 protected:
  void SetUp() override {
    auto probe = keyring().list(path);
    ASSERT_TRUE(probe) << "these tests need a Secret Service with an unlocked default collection "
                          "(run them through scripts/test): "
                       << probe.error();
    ASSERT_TRUE(db::init_db(path));
  }
  void TearDown() override {
    if (auto items = keyring().list(path)) {
      for (const auto& i : *items) (void)keyring().erase(path, i.account);
    }
  }
  std::vector<std::string> accounts() {
    std::vector<std::string> out;
    auto items = keyring().list(path);
    EXPECT_TRUE(items) << items.error();
    if (items) {
      for (const auto& i : *items) out.push_back(i.account);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string unique(const std::string& what) {
    static std::mt19937_64 rng{std::random_device{}()};
    return what + "-" + std::to_string(rng());
  }
  // The file and any journal SQLite left beside it.
  void expect_nowhere_on_disk(const std::string& text) {
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
      auto bytes = dbtest::read_file(path + suffix);
      EXPECT_EQ(bytes.find(text), std::string::npos) << "found in " << path << suffix;
    }
  }
  TempDir dir;
  std::string path = dir.file("vandrel.db");
};

// ---- The platform store itself ----

TEST_F(Credentials, SecretServiceStoreWritesReadsReplacesAndErases) {
  auto& s = keyring();
  auto none = s.read(path, "token");
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none);
  ASSERT_TRUE(s.write(path, "token", "label", "first"));
  ASSERT_TRUE(s.write(path, "token", "label", "second"));
  EXPECT_EQ(**s.read(path, "token"), "second");
  EXPECT_EQ(accounts(), std::vector<std::string>{"token"});
  ASSERT_TRUE(s.erase(path, "token"));
  EXPECT_FALSE(s.read(path, "token").value().has_value());
  EXPECT_TRUE(s.erase(path, "token"));  // already gone is no failure
  EXPECT_TRUE(accounts().empty());
}

TEST_F(Credentials, SecretServiceStoreKeepsScopesApartAndListsCreationTimes) {
  TempDir other_dir;
  auto other = other_dir.file("vandrel.db");
  ASSERT_TRUE(keyring().write(path, "token", "l", "mine"));
  ASSERT_TRUE(keyring().write(other, "token", "l", "theirs"));
  EXPECT_EQ(**keyring().read(path, "token"), "mine");
  EXPECT_EQ(**keyring().read(other, "token"), "theirs");
  ASSERT_TRUE(keyring().erase(other, "token"));
  EXPECT_EQ(**keyring().read(path, "token"), "mine");
  auto items = keyring().list(path);
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 1u);
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_LE(std::abs(now - (*items)[0].created_unix), 120);
}

// What a keyring browser shows of our items: schema, label and attributes, never the secret.
TEST_F(Credentials, SecretsNeverAppearInLabelsOrAttributes) {
  auto token = unique("tok");
  auto header = "Bearer " + unique("hdr");
  ASSERT_TRUE(db::save_auth(path, "token", token));
  ASSERT_TRUE(db::queue_request(path, "POST", "http://h/x", "{}", header));

  GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attrs, (gpointer) "store", (gpointer)path.c_str());
  GError* err = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &err);
  ASSERT_TRUE(service) << (err ? err->message : "");
  static const SecretSchema schema = {"com.vandrel.desktop", SECRET_SCHEMA_NONE,
                                      {{"store", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}}};
  GList* items = secret_service_search_sync(service, &schema, attrs, SECRET_SEARCH_ALL, nullptr, &err);
  ASSERT_EQ(err, nullptr);
  EXPECT_EQ(g_list_length(items), 2u);
  for (GList* l = items; l; l = l->next) {
    auto* item = static_cast<SecretItem*>(l->data);
    gchar* label = secret_item_get_label(item);
    std::string shown = label;
    g_free(label);
    GHashTable* item_attrs = secret_item_get_attributes(item);
    GHashTableIter it;
    gpointer k, v;
    g_hash_table_iter_init(&it, item_attrs);
    while (g_hash_table_iter_next(&it, &k, &v)) shown += std::string("|") + (char*)k + "=" + (char*)v;
    g_hash_table_unref(item_attrs);
    EXPECT_EQ(shown.find(token), std::string::npos) << shown;
    EXPECT_EQ(shown.find(header.substr(7)), std::string::npos) << shown;
    EXPECT_NE(shown.find("xdg:schema=com.vandrel.desktop"), std::string::npos) << shown;
  }
  g_list_free_full(items, g_object_unref);
  g_hash_table_unref(attrs);
  g_object_unref(service);
}

// ---- The token ----

TEST_F(Credentials, SavedTokenAppearsNowhereInTheStoreFileAndReadsBackUntilCleared) {
  auto token = unique("secret-token");
  ASSERT_TRUE(db::save_auth(path, "orgId", "org-7"));
  ASSERT_TRUE(db::save_auth(path, "token", token));
  ASSERT_TRUE(db::queue_screenshot(path, "s", "f", "{}"));  // more writes through the journal
  {
    Raw raw(path);
    EXPECT_EQ(raw.integer("SELECT count(*) FROM cached_auth WHERE key = 'token'"), 0);
  }
  expect_nowhere_on_disk(token);
  EXPECT_EQ(**keyring().read(path, "token"), token);
  auto read = db::get_auth(path, "token");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, token);

  auto second = unique("second-token");
  ASSERT_TRUE(db::save_auth(path, "token", second));
  EXPECT_EQ(*db::get_auth(path, "token"), second);

  ASSERT_TRUE(db::clear_auth(path));
  EXPECT_FALSE(*db::get_auth(path, "token"));
  EXPECT_FALSE(*db::get_auth(path, "orgId"));
  EXPECT_FALSE(keyring().read(path, "token").value().has_value());
  ASSERT_TRUE(db::clear_auth(path));  // on an empty table and without an item
}

TEST_F(Credentials, LegacyTokenRowIsReturnedThenMovedIntoTheCredentialStore) {
  auto token = unique("legacy-token");
  {
    Raw raw(path);
    raw.exec("INSERT INTO cached_auth (key, value) VALUES ('token', '" + token + "'), ('orgId', 'org-1')");
  }
  auto read = db::get_auth(path, "token");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, token);
  {
    Raw raw(path);
    EXPECT_EQ(raw.integer("SELECT count(*) FROM cached_auth WHERE key = 'token'"), 0);
    EXPECT_EQ(raw.integer("SELECT count(*) FROM cached_auth WHERE key = 'orgId'"), 1);
  }
  EXPECT_EQ(**keyring().read(path, "token"), token);
  EXPECT_EQ(*db::get_auth(path, "token"), token);
  expect_nowhere_on_disk(token);  // Debian's SQLite zeroes deleted content (SECURE_DELETE)
}

TEST_F(Credentials, SavingTheTokenDeletesALegacyRow) {
  {
    Raw raw(path);
    raw.exec("INSERT INTO cached_auth (key, value) VALUES ('token', 'legacy')");
  }
  ASSERT_TRUE(db::save_auth(path, "token", "fresh"));
  Raw raw(path);
  EXPECT_EQ(raw.integer("SELECT count(*) FROM cached_auth"), 0);
  EXPECT_EQ(*db::get_auth(path, "token"), "fresh");
}

TEST_F(Credentials, TokensOfTwoStoreFilesDoNotMix) {
  TempDir other_dir;
  auto other = other_dir.file("vandrel.db");
  ASSERT_TRUE(db::init_db(other));
  ASSERT_TRUE(db::save_auth(path, "token", "mine"));
  EXPECT_FALSE(*db::get_auth(other, "token"));
  ASSERT_TRUE(db::clear_auth(other));
  EXPECT_EQ(*db::get_auth(path, "token"), "mine");
}

// ---- Queued requests' Authorization values ----

TEST_F(Credentials, QueuedHeaderComesBackResolvedWhileTheColumnHoldsOnlyAReference) {
  auto header = "Bearer " + unique("queued");
  ASSERT_TRUE(db::queue_request(path, "POST", "http://h/api/sessions/start", "{\"a\":1}", header));
  ASSERT_TRUE(db::queue_request(path, "POST", "http://h/api/two", {}, {}));
  {
    Raw raw(path);
    auto stored = raw.text("SELECT auth_header FROM pending_requests ORDER BY id LIMIT 1");
    ASSERT_TRUE(stored);
    EXPECT_FALSE(stored->starts_with("Bearer ")) << *stored;
    EXPECT_TRUE(stored->starts_with("credential-store:request/")) << *stored;
    EXPECT_EQ(stored->find(header.substr(7)), std::string::npos);
  }
  expect_nowhere_on_disk(header.substr(7));
  auto rows = db::get_pending_requests(path);
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0], (db::PendingRequest{(*rows)[0].id, "POST", "http://h/api/sessions/start", "{\"a\":1}", header, 0}));
  EXPECT_FALSE((*rows)[1].auth_header);
  // Sign-out leaves queued requests with the header they were stored with.
  ASSERT_TRUE(db::clear_auth(path));
  EXPECT_EQ(db::get_pending_requests(path)->front().auth_header, header);
}

TEST_F(Credentials, HeaderWhoseItemIsGoneReadsAbsent) {
  ASSERT_TRUE(db::queue_request(path, "POST", "u", "{}", "Bearer x"));
  for (const auto& a : accounts()) ASSERT_TRUE(keyring().erase(path, a));
  auto rows = db::get_pending_requests(path);
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_FALSE(rows->front().auth_header);
}

TEST_F(Credentials, RemovingARequestRemovesItsCredentialItem) {
  ASSERT_TRUE(db::queue_request(path, "POST", "a", "{}", "Bearer a"));
  ASSERT_TRUE(db::queue_request(path, "POST", "b", "{}", "Bearer b"));
  ASSERT_EQ(accounts().size(), 2u);
  auto rows = db::get_pending_requests(path);
  ASSERT_TRUE(rows);
  ASSERT_TRUE(db::remove_request(path, rows->front().id));
  EXPECT_EQ(accounts().size(), 1u);
  auto left = db::get_pending_requests(path);
  ASSERT_TRUE(left);
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ(left->front().auth_header, "Bearer b");
}

TEST_F(Credentials, RequestPurgeRemovesTheItemsOfTheRowsItDeletesOnly) {
  ASSERT_TRUE(db::queue_request(path, "POST", "fresh", "{}", "Bearer fresh"));
  ASSERT_TRUE(db::queue_request(path, "POST", "old", "{}", "Bearer old"));
  ASSERT_TRUE(db::queue_request(path, "POST", "tried", "{}", "Bearer tried"));
  {
    Raw raw(path);
    // Queued a day ago in an earlier boot: aged by the calendar.
    raw.exec("UPDATE pending_requests SET created_at = datetime('now', '-25 hours'), queued_boot_id = 'an-earlier-boot' "
             "WHERE url = 'old';"
             "UPDATE pending_requests SET retry_count = 11 WHERE url = 'tried'");
  }
  ASSERT_EQ(accounts().size(), 3u);
  ASSERT_TRUE(db::clear_old_requests(path));
  EXPECT_EQ(accounts().size(), 1u);
  auto rows = db::get_pending_requests(path);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->front().auth_header, "Bearer fresh");
}

TEST_F(Credentials, FailedInsertLeavesNoCredentialItem) {
  TempDir d;
  auto p = d.file("vandrel.db");
  {
    Raw raw(p);
    raw.exec("CREATE TABLE pending_requests (id INTEGER PRIMARY KEY AUTOINCREMENT, method TEXT NOT NULL, "
             "url TEXT NOT NULL CHECK (url <> 'refused'), payload TEXT, auth_header TEXT, "
             "created_at TEXT NOT NULL DEFAULT (datetime('now')), retry_count INTEGER NOT NULL DEFAULT 0)");
  }
  ASSERT_TRUE(db::init_db(p));
  auto r = db::queue_request(p, "POST", "refused", "{}", "Bearer x");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("CHECK constraint failed"), std::string::npos) << r.error();
  auto items = keyring().list(p);
  ASSERT_TRUE(items);
  EXPECT_TRUE(items->empty());
}

// ---- Without a Secret Service (a child process whose bus address points at nothing) ----

class NoSecretService : public Credentials {
 protected:
  std::string child(const std::vector<std::string>& args) {
    auto r = dbtest::run_child(args, dbtest::no_secret_service_env());
    EXPECT_EQ(r.exit_code, 0) << r.out;
    return r.out;
  }
};

TEST_F(NoSecretService, SavingTheTokenFailsAndWritesNothingToTheFile) {
  auto out = child({"save-auth", path, "token", "tok-never-stored"});
  EXPECT_TRUE(out.starts_with("error:Credential store unavailable: ")) << out;
  Raw raw(path);
  EXPECT_EQ(raw.integer("SELECT count(*) FROM cached_auth"), 0);
  expect_nowhere_on_disk("tok-never-stored");
}

TEST_F(NoSecretService, ReadingTheTokenCountsAsAbsentAndALegacyRowIsStillReadAndKept) {
  EXPECT_EQ(child({"get-auth", path, "token"}), "absent\n");
  {
    Raw raw(path);
    raw.exec("INSERT INTO cached_auth (key, value) VALUES ('token', 'legacy')");
  }
  EXPECT_EQ(child({"get-auth", path, "token"}), "ok:legacy\n");
  Raw raw(path);
  EXPECT_EQ(raw.integer("SELECT count(*) FROM cached_auth WHERE key = 'token'"), 1);
}

TEST_F(NoSecretService, OtherKeysNeedNoCredentialStore) {
  EXPECT_EQ(child({"save-auth", path, "orgId", "org-3"}), "ok\n");
  EXPECT_EQ(child({"get-auth", path, "orgId"}), "ok:org-3\n");
}

TEST_F(NoSecretService, QueueingWithAHeaderFailsAndQueuesNothing) {
  auto out = child({"queue", path, "POST", "u", "{}", "Bearer t"});
  EXPECT_TRUE(out.starts_with("error:Credential store unavailable: ")) << out;
  EXPECT_EQ(child({"queue", path, "POST", "u2", "{}", "-"}), "ok\n");
  Raw raw(path);
  EXPECT_EQ(raw.texts("SELECT url FROM pending_requests"), std::vector<std::string>{"u2"});
}

TEST_F(NoSecretService, ReadingQueuedReferencesIsAnErrorButPlainRowsNeedNoStore) {
  {
    Raw raw(path);
    raw.exec("INSERT INTO pending_requests (method, url, auth_header) VALUES ('POST', 'a', 'Bearer legacy'), "
             "('POST', 'b', NULL)");
  }
  EXPECT_EQ(child({"pending", path}), "ok:2\nrow:1:Bearer legacy\nrow:2:-\n");
  ASSERT_TRUE(db::queue_request(path, "POST", "c", "{}", "Bearer current"));
  auto out = child({"pending", path});
  EXPECT_TRUE(out.starts_with("error:Credential store unavailable: ")) << out;
}

TEST_F(NoSecretService, RemovingARequestReportsTheItemItCouldNotRemove) {
  ASSERT_TRUE(db::queue_request(path, "POST", "c", "{}", "Bearer current"));
  auto id = db::get_pending_requests(path)->front().id;
  auto out = child({"remove", path, std::to_string(id)});
  EXPECT_TRUE(out.starts_with("error:Credential store unavailable: ")) << out;
  Raw raw(path);
  EXPECT_EQ(raw.integer("SELECT count(*) FROM pending_requests"), 0);
}

// The sign-out still holds at the next start, where the credential store answers again.
TEST_F(NoSecretService, ClearingTheCacheReportsTheTokenItCouldNotRemoveAndStillSignsOut) {
  ASSERT_TRUE(db::save_auth(path, "orgId", "o"));
  ASSERT_TRUE(db::save_auth(path, "token", "tok"));
  auto out = child({"clear-auth", path});
  EXPECT_TRUE(out.starts_with("error:Credential store unavailable: ")) << out;
  {
    Raw raw(path);
    EXPECT_EQ(raw.integer("SELECT count(*) FROM cached_auth WHERE key <> 'signedOut'"), 0);
  }
  EXPECT_EQ(**keyring().read(path, "token"), "tok");  // the erase never happened
  EXPECT_FALSE(*db::get_auth(path, "token"));
  EXPECT_FALSE(*db::get_auth(path, "orgId"));
  EXPECT_FALSE(keyring().read(path, "token").value().has_value());  // erased on that read
  // Only a new sign-in ends the sign-out: a keyring that says "erased" may not have seen it.
  Raw raw(path);
  EXPECT_EQ(raw.texts("SELECT key FROM cached_auth"), std::vector<std::string>{"signedOut"});
}

// ---- A locked keyring: a private session whose default collection gets locked ----

TEST(LockedKeyring, LockedCollectionIsAnErrorForQueuedRequestsAndAbsentForTheTokenWithoutAPrompt) {
  TempDir home;
  auto p = home.file("vandrel.db");
  // The private home is set for the bus too: a keyring daemon the bus starts on demand
  // inherits it, so nothing here can touch the session's own keyring.
  std::map<std::string, std::string> env = {{"HOME", home.path().string()},     {"XDG_DATA_HOME", home.file("data")},
                                            {"XDG_CACHE_HOME", home.file("cache")}, {"XDG_RUNTIME_DIR", home.file("run")},
                                            {"XDG_CONFIG_HOME", home.file("config")}, {"DISPLAY", ""}};
  std::filesystem::create_directory(home.file("run"));
  std::filesystem::permissions(home.file("run"), std::filesystem::perms::owner_all);
  std::string script =
      "eval \"$(printf pw | gnome-keyring-daemon --unlock --components=secrets)\" >/dev/null\n"
      "C=" VANDREL_DB_CHILD " P=" + p + "\n"
      "$C init $P; $C save-auth $P token tok; $C queue $P POST u '{}' 'Bearer t'; $C pending $P\n"
      "$C lock-default-collection $P\n"
      "$C get-auth $P token; $C pending $P; $C queue $P POST u2 '{}' 'Bearer t2'; $C save-auth $P token t2\n"
      "$C remove $P 1; $C clear-auth $P\n";
  // No display: a prompt, if one were asked for, could not be shown.
  auto start = std::chrono::steady_clock::now();
  auto r = dbtest::run_program({"dbus-run-session", "--", "sh", "-c", script}, env);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  EXPECT_EQ(r.exit_code, 0);
  const char* locked = "error:Credential store is locked\n";
  EXPECT_EQ(r.out, std::string("ok\nok\nok\nok:1\nrow:1:Bearer t\n") +  // before the lock
                       "ok\n" +                                         // locked
                       "absent\n" + locked + locked + locked + locked + locked);
  Raw raw(p);
  EXPECT_EQ(raw.integer("SELECT count(*) FROM pending_requests"), 0);  // the row went, its item could not
}

// ---- Several threads at once ----

TEST_F(Credentials, ConcurrentWritersFromSeveralThreadsAllResolve) {
  constexpr int kThreads = 4, kEach = 6;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        auto n = std::to_string(t * 100 + i);
        if (!db::queue_request(path, "POST", n, "{}", "Bearer " + n)) ++failures;
        if (!db::get_pending_requests(path)) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  std::size_t seen = 0;
  for (;;) {
    auto rows = db::get_pending_requests(path);
    ASSERT_TRUE(rows) << rows.error();
    if (rows->empty()) break;
    for (const auto& r : *rows) {
      EXPECT_EQ(r.auth_header, "Bearer " + r.url);
      ASSERT_TRUE(db::remove_request(path, r.id));
      ++seen;
    }
  }
  EXPECT_EQ(seen, static_cast<std::size_t>(kThreads * kEach));
  EXPECT_TRUE(accounts().empty());
}

// ---- Cases a real keyring cannot show (an item's age): a store of the test's own ----

class FakeStore final : public platform::CredentialStore {
 public:
  Result<std::optional<std::string>> read(const std::string& scope, const std::string& account) override {
    std::lock_guard lock(mutex);
    auto it = items.find({scope, account});
    if (it == items.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second.secret);
  }
  Status write(const std::string& scope, const std::string& account, const std::string&, const std::string& secret) override {
    std::lock_guard lock(mutex);
    items[{scope, account}] = {secret, now()};
    return {};
  }
  Status erase(const std::string& scope, const std::string& account) override {
    std::lock_guard lock(mutex);
    if (refuse_erase) return fail("Credential store is locked");
    items.erase({scope, account});
    return {};
  }
  Result<std::vector<platform::CredentialInfo>> list(const std::string& scope) override {
    std::lock_guard lock(mutex);
    std::vector<platform::CredentialInfo> out;
    for (const auto& [key, item] : items) {
      if (key.first == scope) out.push_back({key.second, item.created});
    }
    return out;
  }
  static std::int64_t now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  }
  struct Item {
    std::string secret;
    std::int64_t created;
  };
  std::mutex mutex;
  std::map<std::pair<std::string, std::string>, Item> items;
  bool refuse_erase = false;
};

class WithFakeStore : public ::testing::Test {
 protected:
  void SetUp() override {
    db::testing::use_credential_store(&fake);
    ASSERT_TRUE(db::init_db(path));
  }
  void TearDown() override { db::testing::use_credential_store(nullptr); }
  std::set<std::string> accounts() {
    std::set<std::string> out;
    for (const auto& [key, item] : fake.items) out.insert(key.second);
    return out;
  }
  FakeStore fake;
  TempDir dir;
  std::string path = dir.file("vandrel.db");
};

TEST_F(WithFakeStore, SweepErasesOnlyThisStoresRequestItemsThatNoRowUsesOnceOutOfTheirGrace) {
  // Items without a row: an old one (a crash, or a removal whose erase failed) and a fresh one
  // (perhaps a queue_request between its item and its row).
  fake.items[{path, "request/orphan-old"}] = {"Bearer o", FakeStore::now() - 3600};
  fake.items[{path, "request/orphan-new"}] = {"Bearer n", FakeStore::now() - 60};
  fake.items[{path, "token"}] = {"tok", FakeStore::now() - 90 * 24 * 3600};
  fake.items[{"/another/store.db", "request/foreign"}] = {"Bearer f", FakeStore::now() - 26 * 3600};
  ASSERT_TRUE(db::queue_request(path, "POST", "kept", "{}", "Bearer kept"));
  for (auto& [key, item] : fake.items) item.created -= 2 * 3600;  // every item is old now but the fresh one
  fake.items[{path, "request/orphan-new"}].created = FakeStore::now() - 60;

  ASSERT_TRUE(db::sweep_orphan_request_items(path, system_clock()));
  auto left = accounts();
  EXPECT_FALSE(left.contains("request/orphan-old"));
  EXPECT_TRUE(left.contains("request/orphan-new"));
  EXPECT_TRUE(left.contains("token"));
  EXPECT_TRUE(left.contains("request/foreign"));
  EXPECT_EQ(left.size(), 4u);  // + the item of "kept", in use by its row
  EXPECT_EQ(db::get_pending_requests(path)->front().auth_header, "Bearer kept");
}

TEST_F(WithFakeStore, ItemARemovalCouldNotEraseIsSweptLater) {
  ASSERT_TRUE(db::queue_request(path, "POST", "gone", "{}", "Bearer gone"));
  const auto id = db::get_pending_requests(path)->front().id;
  fake.refuse_erase = true;
  EXPECT_FALSE(db::remove_request(path, id));
  EXPECT_TRUE(db::get_pending_requests(path)->empty());
  ASSERT_EQ(accounts().size(), 1u);  // the row went, its item could not
  fake.refuse_erase = false;
  for (auto& [key, item] : fake.items) item.created -= 3600;
  ASSERT_TRUE(db::sweep_orphan_request_items(path, system_clock()));
  EXPECT_TRUE(accounts().empty());
}

TEST_F(WithFakeStore, PurgeErasesTheItemsOfTheRowsItDeletes) {
  ASSERT_TRUE(db::queue_request(path, "POST", "old", "{}", "Bearer old"));
  ASSERT_TRUE(db::queue_request(path, "POST", "kept", "{}", "Bearer kept"));
  {
    Raw raw(path);
    raw.exec("UPDATE pending_requests SET retry_count = 11 WHERE url = 'old'");
  }
  ASSERT_TRUE(db::clear_old_requests(path));
  EXPECT_EQ(accounts().size(), 1u);
  auto rows = db::get_pending_requests(path);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->front().auth_header, "Bearer kept");
}

// A sign-out that the credential store refuses to complete still holds at the next start.
TEST_F(WithFakeStore, RefusedTokenEraseStillSignsOutUntilTheNextSignIn) {
  ASSERT_TRUE(db::save_auth(path, "token", "tok"));
  ASSERT_TRUE(db::save_auth(path, "orgId", "org-1"));
  fake.refuse_erase = true;
  EXPECT_FALSE(db::clear_auth(path));
  EXPECT_FALSE(*db::get_auth(path, "token"));
  EXPECT_FALSE(*db::get_auth(path, "orgId"));
  EXPECT_EQ(accounts(), std::set<std::string>{"token"});  // still held by the store

  // The store works again: the next read erases the token; the mark stays until a sign-in.
  fake.refuse_erase = false;
  EXPECT_FALSE(*db::get_auth(path, "token"));
  EXPECT_TRUE(accounts().empty());
  EXPECT_EQ(Raw(path).texts("SELECT key FROM cached_auth"), std::vector<std::string>{"signedOut"});
  EXPECT_FALSE(*db::get_auth(path, "token"));

  // A refused sign-out, then a new sign-in: the new token counts.
  ASSERT_TRUE(db::save_auth(path, "token", "old"));
  fake.refuse_erase = true;
  EXPECT_FALSE(db::clear_auth(path));
  ASSERT_TRUE(db::save_auth(path, "token", "new"));
  EXPECT_EQ(*db::get_auth(path, "token"), "new");
  EXPECT_EQ(Raw(path).integer("SELECT count(*) FROM cached_auth"), 0);
}

// ---- Crash safety: a writer killed at random moments ----

struct Writer {
  pid_t pid = -1;
  int out = -1;
};

Writer start_writer(const std::string& path, long first) {
  std::vector<std::string> args = {VANDREL_DB_CHILD, "crash-loop", path, std::to_string(first), "100000"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int fds[2];
  Writer w;
  if (pipe(fds) != 0) return w;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  if (posix_spawn(&w.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) w.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  w.out = fds[0];
  return w;
}

TEST_F(Credentials, RequestsReportedQueuedSurviveAWriterKilledAtRandomMoments) {
  std::random_device rd;
  auto seed = rd();
  std::mt19937 rng(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::uniform_int_distribution<int> delay_ms(20, 400);
  std::set<long> reported;
  constexpr int kRounds = 8;
  auto deadline = std::chrono::steady_clock::now() + 60s;
  for (int round = 0; round < kRounds && std::chrono::steady_clock::now() < deadline; ++round) {
    Writer w = start_writer(path, round * 100000L);
    ASSERT_GT(w.pid, 0);
    std::string out;
    std::thread reader([&] {
      char buf[4096];
      ssize_t n;
      while ((n = read(w.out, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(rng)));
    kill(w.pid, SIGKILL);
    int status = 0;
    waitpid(w.pid, &status, 0);
    reader.join();
    close(w.out);
    ASSERT_TRUE(WIFSIGNALED(status));
    std::size_t start = 0;
    for (auto end = out.find('\n'); end != std::string::npos; start = end + 1, end = out.find('\n', start)) {
      auto line = out.substr(start, end - start);
      ASSERT_TRUE(line.starts_with("done ")) << line;
      reported.insert(std::stol(line.substr(5)));
    }
  }
  ASSERT_FALSE(reported.empty());

  {
    Raw raw(path);
    EXPECT_EQ(raw.texts("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    EXPECT_EQ(raw.integer("SELECT count(*) FROM pending_requests WHERE auth_header NOT LIKE 'credential-store:request/%' "
                          "OR typeof(payload) <> 'text' OR method <> 'POST'"),
              0);
  }
  // Every row is whole and resolves to the header it was queued with.
  std::set<long> found;
  for (;;) {
    auto rows = db::get_pending_requests(path);
    ASSERT_TRUE(rows) << rows.error();
    if (rows->empty()) break;
    for (const auto& r : *rows) {
      ASSERT_TRUE(r.payload);
      ASSERT_TRUE(r.payload->starts_with("{\"seq\":")) << *r.payload;
      long seq = std::stol(r.payload->substr(7));
      EXPECT_EQ(r.auth_header, "Bearer crash-token-" + std::to_string(seq));
      EXPECT_TRUE(found.insert(seq).second) << "twice: " << seq;
      ASSERT_TRUE(db::remove_request(path, r.id));
    }
  }
  for (long seq : reported) EXPECT_TRUE(found.contains(seq)) << "reported queued but missing: " << seq;
  // At most the one call cut short per round may be in the file without having been reported.
  EXPECT_LE(found.size(), reported.size() + kRounds);
  RecordProperty("queued", static_cast<int>(found.size()));
}

}  // namespace
}  // namespace vandrel
