#pragma once
// Shared set-up of the auth and query suites: a temporary store, the fake backend, a state
// pointed at it and a recording application handle.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "core/state.hpp"
#include "core/time.hpp"
#include "db/db.hpp"
#include "dispatch/dispatcher.hpp"
#include "support/fake_backend.hpp"
#include "support/recording_app.hpp"
#include "support/temp_dir.hpp"

namespace vandrel::testing {

// Every byte of the store file and its journals, to prove a secret never reached them.
inline std::string store_bytes(const std::filesystem::path& db) {
  std::string all;
  for (const char* suffix : {"", "-wal", "-journal", "-shm"}) {
    std::ifstream in(db.string() + suffix, std::ios::binary);
    all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return all;
}

class BackendFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    ASSERT_TRUE(db::init_db(db_path()).has_value());
    state = std::make_shared<AppState>(db_path(), system_clock(), backend.base_url());
    app.manage_state(state);
  }
  void TearDown() override {
    // Keyring items are scoped by the store path; leave none behind.
    (void)db::clear_auth(db_path());
  }
  std::string db_path() const { return (dir.path() / "vandrel.db").string(); }
  const std::string& token() const { return backend.seed().token; }
  const std::string& org(std::size_t i = 0) const { return backend.seed().workspaces.at(i).id; }
  void sign_in(std::size_t org_index = 0) {
    state->sign_in.auth_token.set(token());
    state->sign_in.active_org_id.set(org(org_index));
  }

  TempDir dir{"vandrel-auth"};
  FakeBackend backend;
  RecordingApp app{dir.path()};
  std::shared_ptr<AppState> state;
};

// Answers of a page call made through the dispatcher.
class RecordingResponder : public dispatch::Responder {
 public:
  void resolve(std::string json_text) override { finish(std::move(json_text), true); }
  void reject(std::string error_text) override { finish(std::move(error_text), false); }
  // The answer text and whether it was a success, once the call is answered.
  std::optional<std::pair<std::string, bool>> wait(std::chrono::milliseconds deadline = kDefaultWait) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, deadline, [&] { return answer_.has_value(); })) return std::nullopt;
    return answer_;
  }

 private:
  void finish(std::string text, bool ok) {
    std::lock_guard lock(mutex_);
    answer_.emplace(std::move(text), ok);
    cv_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<std::pair<std::string, bool>> answer_;
};

// Calls a command through the dispatcher and waits for its answer: the text, and whether the
// call succeeded.
inline std::pair<std::string, bool> call_command(dispatch::Dispatcher& dispatcher, std::string name, json args) {
  auto responder = std::make_shared<RecordingResponder>();
  dispatch::Call call{name, std::move(args), responder};
  EXPECT_TRUE(dispatcher.dispatch(call)) << name;
  auto answer = responder->wait();
  if (!answer) {
    ADD_FAILURE() << "no answer to " << name;
    return {"no answer", false};
  }
  return *answer;
}

}  // namespace vandrel::testing
