// A session run on the real clocks while libfaketime moves the calendar under it: the program
// sets the fake offset itself (the file named by FAKETIME_TIMESTAMP_FILE, read on every call)
// and prints what its clocks said as one JSON line.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>

#include "commands/sessions.hpp"
#include "core/json.hpp"
#include "core/state.hpp"
#include "core/time.hpp"
#include "db/db.hpp"
#include "support/fake_backend.hpp"
#include "support/recording_app.hpp"
#include "sync/tick.hpp"

using namespace vandrel;
using namespace std::chrono_literals;

namespace {

void set_offset(const char* file, const char* offset) {
  std::ofstream(file, std::ios::trunc) << offset << "\n";
}

// The latest "session-elapsed" the page would have been sent, once a new one came after `seen`.
std::optional<std::uint64_t> next_tick(const testing::RecordingApp& app, std::size_t seen) {
  if (!app.wait_for_events([&](const auto& events) { return events.size() > seen; }, 20s)) return std::nullopt;
  return app.events().back().payload.get<std::uint64_t>();
}

std::uint64_t steady_secs(std::chrono::steady_clock::time_point since) {
  return static_cast<std::uint64_t>(
      std::chrono::floor<std::chrono::seconds>(std::chrono::steady_clock::now() - since).count());
}

}  // namespace

int main(int argc, char** argv) {
  const char* offsets = std::getenv("FAKETIME_TIMESTAMP_FILE");
  if (argc != 2 || !offsets) return 2;
  const std::string db_path = argv[1];
  if (!db::init_db(db_path)) return 3;
  testing::FakeBackend backend;
  auto state = std::make_shared<AppState>(db_path, system_clock(), backend.base_url());
  state->sign_in.auth_token.set(backend.seed().token);
  state->sign_in.active_org_id.set(backend.seed().workspaces.at(0).id);
  testing::RecordingApp app{std::filesystem::path(db_path).parent_path()};
  app.manage_state(state);
  std::stop_source stop;
  std::jthread tick([&] { sync::run_session_tick_loop(app, system_clock(), stop.get_token()); });

  json out;
  const auto steady_start = std::chrono::steady_clock::now();
  out["unixAtStart"] = system_clock().unix_seconds();
  if (!commands::start_session(*state, "p1", "", system_clock())) return 4;
  out["firstTick"] = next_tick(app, 0).value_or(999999);
  // Let a second or so pass on the steady clock, then move the calendar an hour forward.
  std::this_thread::sleep_for(1500ms);
  set_offset(offsets, "+1h");
  out["unixAfterForward"] = system_clock().unix_seconds();
  out["elapsedAfterForward"] = state->session_elapsed(system_clock().steady_now());
  out["tickAfterForward"] = next_tick(app, app.events().size()).value_or(999999);
  // A pause across the calendar going two hours back.
  if (!commands::pause_session(*state, system_clock())) return 5;
  set_offset(offsets, "-1h");
  out["unixAfterBack"] = system_clock().unix_seconds();
  std::this_thread::sleep_for(1200ms);
  if (!commands::resume_session(*state, system_clock())) return 6;
  out["tickAfterBack"] = next_tick(app, app.events().size()).value_or(999999);
  out["elapsedAtEnd"] = state->session_elapsed(system_clock().steady_now());
  out["steadySecondsSpent"] = steady_secs(steady_start);
  const SessionClock clock = state->session.session_clock.get();
  out["sessionStartedAt"] = clock.session_started_at;
  out["pausedTotalSecs"] = clock.paused_total_secs();
  stop.request_stop();
  tick.join();
  std::printf("%s\n", out.dump().c_str());
  return 0;
}
