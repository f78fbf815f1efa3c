// The single-instance claim with real files, a real unix socket and real processes.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/unique_fd.hpp"
#include "db_test_support.hpp"
#include "lib/instance.hpp"
#include "support/manual_clock.hpp"

extern char** environ;

namespace vandrel::lib::instance {
namespace {

using namespace std::chrono_literals;
using vandrel::testing::TempDir;

// This process's environment without the launcher's tokens, plus `extra` (KEY=VALUE).
std::vector<std::string> child_environment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view kv = *e;
    if (!kv.starts_with("XDG_ACTIVATION_TOKEN=") && !kv.starts_with("DESKTOP_STARTUP_ID=")) env.emplace_back(kv);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// instance_child with its standard output on a pipe.
class Child {
 public:
  Child(const std::filesystem::path& dir, const char* mode, const std::vector<std::string>& extra_env = {}) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    std::string dir_text = dir.string();
    std::vector<char*> args = {const_cast<char*>(VANDREL_INSTANCE_CHILD), dir_text.data(), const_cast<char*>(mode),
                               nullptr};
    std::vector<std::string> env = child_environment(extra_env);
    std::vector<char*> envp;
    for (auto& kv : env) envp.push_back(kv.data());
    envp.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, VANDREL_INSTANCE_CHILD, &actions, nullptr, args.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out_ = fds[0];
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
  }
  // The next line, or nothing at the end of output (or after a generous wait, so a hang
  // fails the test instead of stalling the suite).
  std::optional<std::string> line() {
    std::string text;
    char c = 0;
    while (true) {
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 20000) <= 0) return std::nullopt;
      if (::read(out_, &c, 1) != 1) return text.empty() ? std::nullopt : std::optional(text);
      if (c == '\n') return text;
      text += c;
    }
  }
  void kill9() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  int wait_status() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

// Counts the focus requests a holder answers, and keeps the tokens they carried.
struct FocusCount {
  std::mutex mutex;
  std::condition_variable cv;
  int count = 0;
  std::vector<std::string> tokens;
  void add(const std::string& token = {}) {
    std::lock_guard lock(mutex);
    ++count;
    tokens.push_back(token);
    cv.notify_all();
  }
  bool wait_for(int n) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, 20s, [&] { return count >= n; });
  }
};

ClaimOptions quick(bool focus = true) {
  ClaimOptions o;
  o.focus = focus;
  o.budget = 300ms;
  o.retry_every = 20ms;
  o.answer_wait = 100ms;
  return o;
}

mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(Instance, FirstClaimHoldsAndLaterStartsHandOverAskingForTheWindowUnlessAutostarted) {
  TempDir home;
  const auto dir = home.path() / "data" / "com.vandrel.desktop";
  auto first = claim(dir);
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(first->outcome, Outcome::first);
  ASSERT_TRUE(first->holder);
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(dir / kLockFile), 0600u);
  EXPECT_EQ(mode_of(dir / kSocketFile) & 0777, 0600u);

  FocusCount focus;
  first->holder->serve([&](const std::string&) { focus.add(); });
  auto second = claim(dir);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->outcome, Outcome::handed_over);
  EXPECT_FALSE(second->holder);
  ASSERT_TRUE(focus.wait_for(1));

  auto autostart = claim(dir, quick(false));
  ASSERT_TRUE(autostart);
  EXPECT_EQ(autostart->outcome, Outcome::handed_over);
  // Requests are answered one after another: once the next focus is in, the autostart's
  // request has been handled and asked for nothing.
  ASSERT_EQ(claim(dir)->outcome, Outcome::handed_over);
  ASSERT_TRUE(focus.wait_for(2));
  {
    std::lock_guard lock(focus.mutex);
    EXPECT_EQ(focus.count, 2);
  }

  first->holder.reset();  // the program ended
  auto after = claim(dir, quick());
  ASSERT_TRUE(after);
  EXPECT_EQ(after->outcome, Outcome::first);
}

TEST(Instance, HolderThatNeverAnswersLeavesTheLaterStartUnansweredWithinItsBudget) {
  TempDir home;
  auto first = claim(home.path());
  ASSERT_TRUE(first);
  ASSERT_EQ(first->outcome, Outcome::first);  // not serving yet: a start still setting up
  auto second = claim(home.path(), quick());
  ASSERT_TRUE(second);
  EXPECT_EQ(second->outcome, Outcome::unanswered);
}

TEST(Instance, HolderWithoutItsSocketIsRetriedOnTheClockUntilTheBudgetIsSpent) {
  TempDir home;
  auto first = claim(home.path());
  ASSERT_TRUE(first);
  ASSERT_EQ(first->outcome, Outcome::first);
  // As after a listen that failed: the lock is held and nobody can be asked.
  std::filesystem::remove(home.path() / kSocketFile);
  ClaimOptions hour;
  hour.budget = 1h;
  hour.retry_every = 20s;
  testing::ManualClock clock;
  auto second = claim(home.path(), hour, clock);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->outcome, Outcome::unanswered);
  EXPECT_EQ(clock.waits(), std::vector<std::chrono::milliseconds>(180, 20s));
}

TEST(Instance, SecondProcessHandsOverToTheFirstAndEndsWithStatusZero) {
  TempDir home;
  Child first(home.path(), "hold");
  ASSERT_EQ(first.line(), "first");
  for (const char* mode : {"start", "autostart"}) {
    Child second(home.path(), mode);
    EXPECT_EQ(second.line(), "handed_over") << mode;
    const int status = second.wait_status();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << mode;
  }
  // Only the start that asked for the window got it.
  EXPECT_EQ(first.line(), "focus");
}

TEST(Instance, StartAfterTheHolderWasKilledTakesTheLockAtOnce) {
  TempDir home;
  Child first(home.path(), "hold");
  ASSERT_EQ(first.line(), "first");
  first.kill9();
  ASSERT_TRUE(std::filesystem::exists(home.path() / kSocketFile));  // left behind by the kill
  ClaimOptions no_retry = quick();
  no_retry.budget = 0ms;
  auto next = claim(home.path(), no_retry);
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(next->outcome, Outcome::first);
  // The stale socket was replaced: a later start reaches this holder.
  next->holder->serve([](const std::string&) {});
  EXPECT_EQ(claim(home.path(), quick(false))->outcome, Outcome::handed_over);
}

TEST(Instance, RestartedImageWaitsForItsParentsLockInsteadOfHandingOver) {
  TempDir home;
  Child restarting(home.path(), "restart");
  ASSERT_EQ(restarting.line(), "first");
  // The new image's line comes through the same pipe once its parent has ended.
  EXPECT_EQ(restarting.line(), "first");
}

// One request written straight to the holder's socket; the answer, or "" when it closed.
std::string ask_raw(const std::filesystem::path& socket_path, std::string_view request) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return "connect failed";
  timeval tv{20, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
    return "send failed";
  std::string answer;
  char buf[64];
  ssize_t n = 0;
  while ((n = ::recv(fd.get(), buf, sizeof buf, 0)) > 0) answer.append(buf, static_cast<std::size_t>(n));
  // A close with the request partly unread resets the connection: that is a refusal too.
  if (n < 0 && errno != ECONNRESET) return "no answer in time";
  return answer;
}

TEST(Instance, FocusRequestsCarryTheTokenAndTheOldPlainRequestStillWorks) {
  TempDir home;
  auto first = claim(home.path());
  ASSERT_TRUE(first);
  FocusCount focus;
  first->holder->serve([&](const std::string& token) { focus.add(token); });
  const std::string longest(255, 't');
  struct Case {
    std::string request, answer;
    std::optional<std::string> token;  // the focus it asked for, if any
  } cases[] = {
      {"focus\n", "ok\n", ""},  // a start from before tokens
      {"focus 4f3c2b1a-token_x.y:z=1\n", "ok\n", "4f3c2b1a-token_x.y:z=1"},
      {"focus " + longest + "\n", "ok\n", longest},
      {"alive\n", "ok\n", std::nullopt},
      {"focus " + longest + "t\n", "", std::nullopt},  // too long
      {"focus two words\n", "", std::nullopt},
      {"focus \n", "", std::nullopt},
      {"focus tab\there\n", "", std::nullopt},
      {"focus caf\xc3\xa9\n", "", std::nullopt},
      {"focusx\n", "", std::nullopt},
  };
  int expected = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(ask_raw(home.path() / kSocketFile, c.request), c.answer) << c.request;
    if (c.token) {
      ++expected;
      ASSERT_TRUE(focus.wait_for(expected)) << c.request;
      std::lock_guard lock(focus.mutex);
      EXPECT_EQ(focus.tokens.back(), *c.token) << c.request;
    }
  }
  // Refused and alive requests asked for nothing: a last plain focus is the next one counted.
  ASSERT_EQ(ask_raw(home.path() / kSocketFile, "focus\n"), "ok\n");
  ASSERT_TRUE(focus.wait_for(expected + 1));
  std::lock_guard lock(focus.mutex);
  EXPECT_EQ(focus.count, expected + 1);
}

TEST(Instance, LaterStartHandsOverItsTokenAndAnAutostartNone) {
  TempDir home;
  auto first = claim(home.path());
  ASSERT_TRUE(first);
  FocusCount focus;
  first->holder->serve([&](const std::string& token) { focus.add(token); });
  struct Case {
    std::string given, carried;
  } cases[] = {{"wl-token-1", "wl-token-1"}, {"", ""}, {"not carried", ""}};
  for (const auto& c : cases) {
    ClaimOptions o = quick();
    o.activation_token = c.given;
    EXPECT_EQ(claim(home.path(), o)->outcome, Outcome::handed_over) << c.given;
  }
  ClaimOptions autostart = quick(false);
  autostart.activation_token = "ignored";
  EXPECT_EQ(claim(home.path(), autostart)->outcome, Outcome::handed_over);
  ASSERT_EQ(claim(home.path(), quick())->outcome, Outcome::handed_over);
  ASSERT_TRUE(focus.wait_for(4));
  std::lock_guard lock(focus.mutex);
  EXPECT_EQ(focus.tokens, (std::vector<std::string>{"wl-token-1", "", "", ""}));
}

// A program of the version before tokens: it reads at most 16 bytes of a line, answers only the
// plain requests and closes on anything else.
TEST(Instance, StartWithATokenStillHandsOverToAProgramThatKnowsOnlyThePlainRequest) {
  TempDir home;
  UniqueFd lock(::open((home.path() / kLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_EQ(::flock(lock.get(), LOCK_EX | LOCK_NB), 0);
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, (home.path() / kSocketFile).c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener.get(), 8), 0);
  std::vector<std::string> seen;
  std::thread old_program([&] {
    for (int i = 0; i < 2; ++i) {
      UniqueFd conn(::accept(listener.get(), nullptr, nullptr));
      std::string line;
      char c = 0;
      while (line.size() < 16 && ::recv(conn.get(), &c, 1, 0) == 1) {
        line += c;
        if (c == '\n') break;
      }
      seen.push_back(line);
      if (line == "focus\n" || line == "alive\n") ::send(conn.get(), "ok\n", 3, MSG_NOSIGNAL);
    }
  });
  ClaimOptions o = quick();
  o.budget = 20s;  // the fallback must not need a retry's wait
  o.activation_token = "a-token-longer-than-sixteen-bytes";
  auto claimed = claim(home.path(), o);
  old_program.join();
  ASSERT_TRUE(claimed);
  EXPECT_EQ(claimed->outcome, Outcome::handed_over);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], "focus a-token-lo");
  EXPECT_EQ(seen[1], "focus\n");
}

TEST(Instance, SecondProcessHandsOverTheLaunchersTokenFromItsEnvironment) {
  TempDir home;
  Child first(home.path(), "hold");
  ASSERT_EQ(first.line(), "first");
  struct Case {
    std::vector<std::string> env;
    std::string focus_line;
  } cases[] = {
      {{"XDG_ACTIVATION_TOKEN=xdg-1", "DESKTOP_STARTUP_ID=x11-1"}, "focus xdg-1"},
      {{"DESKTOP_STARTUP_ID=launcher-42_TIME123"}, "focus launcher-42_TIME123"},
      {{"XDG_ACTIVATION_TOKEN=", "DESKTOP_STARTUP_ID=x11-2"}, "focus x11-2"},
      {{"XDG_ACTIVATION_TOKEN=bad token"}, "focus"},
      {{}, "focus"},
  };
  for (const auto& c : cases) {
    Child second(home.path(), "start", c.env);
    EXPECT_EQ(second.line(), "handed_over") << c.focus_line;
    EXPECT_EQ(first.line(), c.focus_line);
  }
  Child autostart(home.path(), "autostart", {"XDG_ACTIVATION_TOKEN=xdg-9"});
  EXPECT_EQ(autostart.line(), "handed_over");
  EXPECT_TRUE(WIFEXITED(autostart.wait_status()));
  Child last(home.path(), "start");
  EXPECT_EQ(last.line(), "handed_over");
  EXPECT_EQ(first.line(), "focus");  // the autostart printed nothing before it
}

TEST(Instance, UnusableDataFolderIsAnError) {
  TempDir home;
  const auto file = home.path() / "plain-file";
  std::ofstream(file) << "x";
  auto claimed = claim(file / "data");
  ASSERT_FALSE(claimed);
  EXPECT_NE(claimed.error().text().find("Failed to create"), std::string::npos) << claimed.error();
}

}  // namespace
}  // namespace vandrel::lib::instance
