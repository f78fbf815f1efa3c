// Runs one program step against a store file in a private D-Bus session whose keyring the
// calling test stops, locks and restarts: pairing, sign-out or a request replay. Prints "ok",
// "pending" or "error:<text>" on one line.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "api/client.hpp"
#include "commands/auth.hpp"
#include "core/state.hpp"
#include "core/time.hpp"
#include "support/recording_app.hpp"
#include "sync/maintenance.hpp"

using namespace vandrel;

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const std::string op = argv[1];
  const std::string db_path = argv[2];
  const std::string base = argv[3];
  auto state = std::make_shared<AppState>(db_path, system_clock(), base);
  testing::RecordingApp app{std::filesystem::path(db_path).parent_path()};
  app.manage_state(state);
  if (op == "poll" && argc == 5) {
    auto answer = commands::desktop_auth_poll(app, *state, argv[4]);
    if (!answer) std::printf("error:%s\n", answer.error().text().c_str());
    else std::printf(*answer ? "ok\n" : "pending\n");
    std::printf("held:%s\n", state->sign_in.auth_token.get() ? "token" : "none");
    if (state->sign_in.auth_token.get()) commands::logout(*state);  // ends what a sign-in started
    return 0;
  }
  if (op == "logout" && argc == 5) {
    state->sign_in.auth_token.set(argv[4]);
    commands::logout(*state);
    std::printf("ok\n");
    return 0;
  }
  if (op == "post" && argc == 5) {
    // A pause made while the backend cannot be reached (argv[3] is then a closed port).
    state->sign_in.auth_token.set(argv[4]);
    state->sign_in.active_org_id.set("org-1");
    auto answer = api::api_post(*state, base + "/api/organizations/org-1/sessions/s1/pause", json::object(),
                                http::Timeouts{.connect = std::chrono::seconds(2)});
    if (answer) std::printf("ok\n");
    else std::printf("error:%s\n", answer.error().text().c_str());
    return 0;
  }
  if (op == "replay" && argc == 4) {
    sync::replay_requests(*state);
    std::printf("ok\n");
    return 0;
  }
  return 2;
}
