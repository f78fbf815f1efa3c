// What the program does while its keyring daemon is stopped, locked or restarted: a real
// gnome-keyring in a private D-Bus session (its own home, runtime folder and bus), driven by a
// script; the steps run in a helper program on that bus, against the fake backend here.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "db_test_support.hpp"
#include "http/http.hpp"
#include "support/fake_backend.hpp"

namespace vandrel {
namespace {

using dbtest::Raw;
using vandrel::testing::TempDir;
using namespace std::chrono_literals;

// A minimal session bus that starts no service on demand: a stopped keyring stays stopped,
// as on a desktop without D-Bus activation for it.
constexpr const char* kBusWithoutActivation = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

class KeyringOutage : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(home.file("run"));
    std::filesystem::permissions(home.file("run"), std::filesystem::perms::owner_all);
    std::filesystem::create_directory(home.file("bin"));
    // The daemon runs under a name of this test's own, so the script stops exactly it.
    std::filesystem::create_symlink("/usr/bin/gnome-keyring-daemon", daemon);
    // A pairing the backend has seen once: its next poll is the verified sign-in.
    auto init = http::perform({.method = "POST", .url = backend.base_url() + "/api/desktop/auth/init",
                               .headers = {{"Content-Type", "application/json"}}, .body = "{}"});
    ASSERT_TRUE(init && init->ok());
    pairing = json::parse(init->body)["state"].get<std::string>();
    auto first = http::perform({.method = "POST", .url = backend.base_url() + "/api/desktop/auth/poll",
                                .headers = {{"Content-Type", "application/json"}},
                                .body = json{{"state", pairing}}.dump()});
    ASSERT_TRUE(first && first->ok());
  }

  // Runs the steps in a fresh session bus; the script's standard output.
  std::string run(const std::string& steps, const char* bus_config = nullptr) {
    std::map<std::string, std::string> env = {
        {"HOME", home.path().string()},       {"XDG_DATA_HOME", home.file("data")},
        {"XDG_CACHE_HOME", home.file("cache")}, {"XDG_RUNTIME_DIR", home.file("run")},
        {"XDG_CONFIG_HOME", home.file("config")}, {"DISPLAY", ""},
        {"GNOME_KEYRING_CONTROL", ""},  // never reach the keyring of the session running the tests
    };
    const std::string script =
        "D=" VANDREL_DB_CHILD " X=" KEYRING_OUTAGE_CHILD " P=" + db + " B=" + backend.base_url() +
        " K=" + daemon + "\n"
        // The daemon returns before it owns its bus name (and, after a bus-started one, before it
        // has taken the name over); under load the next step would reach no keyring or the old one.
        "owner() { dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus"
        " org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets 2>/dev/null"
        " | awk '/uint32/ {print $2}'; }\n"
        "start() { printf pw | $K --replace --unlock --components=secrets >/dev/null 2>&1; i=0;\n"
        "  until o=$(owner) && [ -n \"$o\" ] && pgrep -f \"^$K \" | grep -qx \"$o\"; do\n"
        "    i=$((i+1)); [ $i -gt 200 ] && exit 3; sleep 0.05; done; }\n"
        "stop() { kill $(pgrep -f \"^$K \"); while pgrep -f \"^$K \" >/dev/null; do sleep 0.05; done; }\n"
        "$D init $P >/dev/null\n"
        // The steps' output goes to a file: a daemon the bus starts writes to the bus's output.
        "{\n" + steps + "\n} >" + out_file + "\nstop 2>/dev/null\n";
    std::vector<std::string> argv = {"dbus-run-session"};
    if (bus_config) {
      const auto config = home.file("bus.conf");
      std::ofstream(config) << bus_config;
      argv.push_back("--config-file=" + config);
    }
    argv.insert(argv.end(), {"--", "sh", "-c", script});
    const auto started = std::chrono::steady_clock::now();
    auto r = dbtest::run_program(argv, env);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    return dbtest::read_file(out_file);
  }

  std::string replayed_auth() const {
    const auto sent = backend.requests_to("POST", "/r/queued");
    return sent.size() == 1 ? sent[0].header("Authorization").value_or("-") : std::to_string(sent.size()) + " sent";
  }

  TempDir home;
  std::string db = home.file("vandrel.db");
  std::string out_file = home.file("steps.out");
  std::string daemon = home.file("bin") + "/keyring-daemon-under-test";
  testing::FakeBackend backend;
  std::string pairing;
  const std::string kCannotStore = "error:Cannot store the sign-in: the system keyring is locked or not running\n";
};

// The daemon stops and the bus cannot start another: the sign-out holds once it is back, a
// pairing is refused instead of half done, and the queued request waits for its credential.
TEST_F(KeyringOutage, StoppedWithoutActivationSignOutHoldsPairingFailsQueueWaits) {
  const std::string out = run(
      "start; $D save-auth $P token tok-1; $D queue $P POST $B/r/queued '{}' 'Bearer queued'\n"
      "stop\n"
      "$X logout $P $B tok-1; $X replay $P $B; $X poll $P $B " + pairing + "\n"
      "start\n"
      "$D get-auth $P token; $X replay $P $B\n",
      kBusWithoutActivation);
  EXPECT_EQ(out, "ok\nok\n"                         // signed in, request queued
                 "ok\nok\n" + kCannotStore + "held:none\n"  // while stopped
                 "absent\nok\n");                  // restarted
  EXPECT_EQ(replayed_auth(), "Bearer queued");
  EXPECT_EQ(Raw(db).integer("SELECT count(*) FROM pending_requests"), 0);
}

// The daemon stops and the bus starts a fresh one on the next call: that one has the login
// keyring locked, with our items out of its sight. Nothing may read that as "no token" or "no
// credential": the sign-out still holds after the real daemon is back, the request is kept.
TEST_F(KeyringOutage, StoppedThenStartedLockedByTheBusSignOutHoldsPairingFailsQueueWaits) {
  const std::string out = run(
      "start; $D save-auth $P token tok-1; $D queue $P POST $B/r/queued '{}' 'Bearer queued'\n"
      "stop\n"
      "$X logout $P $B tok-1; $X replay $P $B; $X poll $P $B " + pairing + "\n"
      "start\n"
      "$D get-auth $P token; $X replay $P $B\n");
  EXPECT_EQ(out, "ok\nok\n"
                 "ok\nok\n" + kCannotStore + "held:none\n"
                 "absent\nok\n");
  EXPECT_EQ(replayed_auth(), "Bearer queued");
  EXPECT_EQ(Raw(db).integer("SELECT count(*) FROM pending_requests"), 0);
}

// The running daemon's collection is locked (a screen lock): the same three, then unlocked.
TEST_F(KeyringOutage, LockedSignOutHoldsPairingFailsQueueWaits) {
  const std::string out = run(
      "start; $D save-auth $P token tok-1; $D queue $P POST $B/r/queued '{}' 'Bearer queued'\n"
      "$D lock-default-collection $P\n"
      "$X logout $P $B tok-1; $X replay $P $B; $X poll $P $B " + pairing + "\n"
      "start\n"
      "$D get-auth $P token; $X replay $P $B\n");
  EXPECT_EQ(out, "ok\nok\nok\n"
                 "ok\nok\n" + kCannotStore + "held:none\n"
                 "absent\nok\n");
  EXPECT_EQ(replayed_auth(), "Bearer queued");
  EXPECT_EQ(Raw(db).integer("SELECT count(*) FROM pending_requests"), 0);
}

// A request made while the backend is out of reach and the keyring stopped, then locked: it
// cannot be queued without its credential, and the answer says so instead of the queued one.
TEST_F(KeyringOutage, RequestThatCannotBeQueuedForWantOfTheKeyringSaysNotSaved) {
  testing::ClosedPort down;
  const std::string out = run(
      "start; $D save-auth $P token tok-1\n"
      "stop\n"
      "$X post $P " + down.base_url() + " tok-1\n"
      "start; $D lock-default-collection $P\n"
      "$X post $P " + down.base_url() + " tok-1\n"
      "$D pending $P\n",
      kBusWithoutActivation);
  const std::string not_saved = "error:Not saved: the system keyring is locked or not running\n";
  EXPECT_EQ(out, "ok\n" + not_saved + "ok\n" + not_saved + "ok:0\n");
  EXPECT_EQ(Raw(db).integer("SELECT count(*) FROM pending_requests"), 0);
}

}  // namespace
}  // namespace vandrel
