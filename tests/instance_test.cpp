// The single-instance claim with real files, a real unix socket and real processes.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "db_test_support.hpp"
#include "lib/instance.hpp"
#include "support/manual_clock.hpp"

extern char** environ;

namespace vandrel::lib::instance {
namespace {

using namespace std::chrono_literals;
using dbtest::TempDir;

// instance_child with its standard output on a pipe.
class Child {
 public:
  Child(const std::filesystem::path& dir, const char* mode) {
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
    EXPECT_EQ(posix_spawn(&pid_, VANDREL_INSTANCE_CHILD, &actions, nullptr, args.data(), environ), 0);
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

// Counts the focus requests a holder answers.
struct FocusCount {
  std::mutex mutex;
  std::condition_variable cv;
  int count = 0;
  void add() {
    std::lock_guard lock(mutex);
    ++count;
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
  first->holder->serve([&] { focus.add(); });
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
  next->holder->serve([] {});
  EXPECT_EQ(claim(home.path(), quick(false))->outcome, Outcome::handed_over);
}

TEST(Instance, RestartedImageWaitsForItsParentsLockInsteadOfHandingOver) {
  TempDir home;
  Child restarting(home.path(), "restart");
  ASSERT_EQ(restarting.line(), "first");
  // The new image's line comes through the same pipe once its parent has ended.
  EXPECT_EQ(restarting.line(), "first");
}

TEST(Instance, UnusableDataFolderIsAnError) {
  TempDir home;
  const auto file = home.path() / "plain-file";
  std::ofstream(file) << "x";
  auto claimed = claim(file / "data");
  ASSERT_FALSE(claimed);
  EXPECT_NE(claimed.error().find("Failed to create"), std::string::npos) << claimed.error();
}

}  // namespace
}  // namespace vandrel::lib::instance
