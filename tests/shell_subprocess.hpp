#pragma once
// Runs the real program as a child with a chosen environment, collecting its output with a
// deadline, and finds an X display for tests that need one (the suite's, or a private Xvfb).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace vandrel::testing {

using Env = std::map<std::string, std::string>;

struct Finished {
  bool exited = false;
  int status = -1;
  bool timed_out = false;
  std::string out;
  std::string err;
};

class Child {
 public:
  Child(const std::vector<std::string>& argv, const Env& env, const std::filesystem::path& cwd = {}) {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);  // own group: a kill reaches WebKit's helpers
    posix_spawnattr_setpgroup(&attr, 0);
    std::vector<std::string> env_text;
    for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, args[0], &actions, &attr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close(out[1]);
    close(err[1]);
    out_fd_ = out[0];
    err_fd_ = err[0];
  }
  ~Child() {
    if (pid_ > 0) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0) close(out_fd_);
    if (err_fd_ >= 0) close(err_fd_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  const std::string& err() const { return err_; }

  // Reads output until `until` holds for the standard error so far, or the deadline passes.
  bool read_until(const std::function<bool(const std::string&)>& until, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!until(err_)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !pump(static_cast<int>(left.count()))) return until(err_);
    }
    return true;
  }

  // Waits for the end (killing the child at the deadline) with all its output.
  Finished finish(std::chrono::milliseconds deadline) {
    Finished f;
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (out_fd_ >= 0 || err_fd_ >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        f.timed_out = true;
        break;
      }
      pump(static_cast<int>(left.count()));
    }
    if (f.timed_out) kill(-pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    // WebKit's helper processes outlive a killed parent only briefly; end the group for good.
    kill(-pid_, SIGKILL);
    pid_ = -1;
    f.exited = WIFEXITED(status);
    f.status = f.exited ? WEXITSTATUS(status) : -1;
    f.out = out_;
    f.err = err_;
    return f;
  }

 private:
  // One poll round; false when both streams are closed.
  bool pump(int timeout_ms) {
    pollfd fds[2];
    int n = 0;
    if (out_fd_ >= 0) fds[n++] = {out_fd_, POLLIN, 0};
    if (err_fd_ >= 0) fds[n++] = {err_fd_, POLLIN, 0};
    if (n == 0) return false;
    if (poll(fds, n, timeout_ms) <= 0) return true;
    for (int i = 0; i < n; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      const ssize_t r = read(fds[i].fd, buf, sizeof buf);
      const bool is_out = fds[i].fd == out_fd_;
      if (r > 0) {
        (is_out ? out_ : err_).append(buf, static_cast<std::size_t>(r));
      } else {
        close(fds[i].fd);
        (is_out ? out_fd_ : err_fd_) = -1;
      }
    }
    return true;
  }

  pid_t pid_ = -1;
  int out_fd_ = -1, err_fd_ = -1;
  std::string out_, err_;
};

inline Finished run_to_end(const std::vector<std::string>& argv, const Env& env,
                           const std::filesystem::path& cwd = {},
                           std::chrono::milliseconds deadline = std::chrono::seconds(60)) {
  Child c(argv, env, cwd);
  if (!c.started()) return {};
  return c.finish(deadline);
}

// The X display tests use: the suite's DISPLAY, or one private Xvfb for this test process.
inline std::string test_display() {
  if (const char* d = std::getenv("DISPLAY"); d && *d) return d;
  static std::string display = [] {
    int fds[2];
    if (pipe(fds) != 0) return std::string();
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(fds[1], 3);
      execlp("Xvfb", "Xvfb", "-displayfd", "3", "-noreset", "-nolisten", "tcp", "-screen", "0", "1920x1080x24",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string num;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') num += c;
    close(fds[0]);
    return num.empty() ? std::string() : ":" + num;
  }();
  return display;
}

// The whole file, or nothing when it can't be read. A /proc file whose process ends while it is
// read fails in the middle, and the stream reports that by throwing.
inline std::optional<std::string> read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  try {
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {
    return std::nullopt;
  }
}

}  // namespace vandrel::testing
