#pragma once
// The real program (or any process) started on a test desktop: in a process group of its own,
// with the entered session's environment plus some more, its stdin and stdout on pipes. Killed
// with its group when the handle goes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "eventually.hpp"

extern char** environ;

namespace vandrel::testing {

using namespace std::chrono_literals;

// A process in a group of its own with the environment of the entered session plus `extra`;
// its stdin and stdout on pipes. Killed with its group when the handle goes.
class Proc {
 public:
  Proc(const std::vector<std::string>& argv, const std::vector<std::string>& extra) {
    int in[2], out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string kv = *e;
      if (kv.starts_with("XDG_ACTIVATION_TOKEN=") || kv.starts_with("DESKTOP_STARTUP_ID=")) continue;
      env.push_back(kv);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (auto& kv : env) envp.push_back(kv.data());
    envp.push_back(nullptr);
    EXPECT_EQ(posix_spawnp(&pid_, args[0], &fa, &attr, args.data(), envp.data()), 0) << argv[0];
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~Proc() {
    ::close(in_);
    if (pid_ > 0) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
  }
  pid_t pid() const { return pid_; }
  void say(const std::string& line) { EXPECT_EQ(::write(in_, (line + "\n").data(), line.size() + 1), ssize_t(line.size() + 1)); }
  // The next line of output; nothing at its end or after a generous wait.
  std::optional<std::string> line() {
    std::string text;
    char c = 0;
    while (true) {
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 20000) <= 0 || ::read(out_, &c, 1) != 1) return std::nullopt;
      if (c == '\n') return text;
      text += c;
    }
  }
  // All output until the process ends, and its exit status.
  std::pair<int, std::string> finish() {
    std::string all;
    while (auto l = line()) all += *l + "\n";
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), all};
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
};

}  // namespace vandrel::testing
