#include "platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/webkit_env.hpp"

namespace vandrel::platform {
namespace {

// RAII for the spawn attribute objects.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

Result<ExitStatus> wait_for(pid_t pid) {
  int status = 0;
  for (;;) {
    const pid_t r = waitpid(pid, &status, 0);
    if (r == pid) break;
    if (r < 0 && errno == EINTR) continue;
    return fail(std::strerror(errno));
  }
  ExitStatus out;
  if (WIFEXITED(status)) {
    out.exited = true;
    out.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    out.signal = WTERMSIG(status);
  }
  return out;
}

}  // namespace

ChildProcess& ChildProcess::operator=(ChildProcess&& o) noexcept {
  if (this != &o) {
    detach();
    pid_ = o.pid_;
    o.pid_ = -1;
  }
  return *this;
}

Result<ExitStatus> ChildProcess::wait() {
  if (pid_ <= 0) return fail("no child process");
  const pid_t pid = pid_;
  pid_ = -1;
  return wait_for(pid);
}

void ChildProcess::detach() {
  if (pid_ <= 0) return;
  const pid_t pid = pid_;
  pid_ = -1;
  // One short-lived thread blocks in waitpid for this child only: no SIGCHLD handler, no
  // polling, and other code's waitpid on its own children is undisturbed.
  try {
    std::thread([pid] { (void)wait_for(pid); }).detach();
  } catch (const std::system_error&) {
    // Without a thread the child is left to be collected when this process ends.
  }
}

Result<ChildProcess> spawn(const std::string& program, const std::vector<std::string>& args, ChildStdio stdio) {
  SpawnSetup setup;
  if (stdio == ChildStdio::null) {
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, 1, 2);
  }
  // The child starts with default signal handling and nothing blocked, whatever this
  // process (or the thread calling us) changed.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&setup.attr, &all);
  posix_spawnattr_setsigmask(&setup.attr, &none);
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // What start-up set for WebKit stays with WebKit: a browser or notifier starts as it would
  // from the user's session.
  ChildEnvironment env = child_environment();
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), env.envp());
  if (rc != 0) return fail(std::strerror(rc));
  return ChildProcess(pid);
}

Status spawn_detached(const std::string& program, const std::vector<std::string>& args, ChildStdio stdio) {
  auto child = spawn(program, args, stdio);
  if (!child) return fail(child.error());
  child->detach();
  return {};
}

}  // namespace vandrel::platform
