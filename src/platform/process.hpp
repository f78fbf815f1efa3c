#pragma once
// Child processes started directly (no shell). A child that nobody waits for is still reaped,
// so it never lingers as a zombie, and SIGCHLD keeps its default disposition for everyone else.
#include <sys/types.h>

#include <string>
#include <vector>

#include "core/result.hpp"

namespace vandrel::platform {

enum class ChildStdio {
  inherit,  // standard input, output and error of this process
  null,     // all three on /dev/null: output is discarded
};

// How a child ended.
struct ExitStatus {
  bool exited = false;  // ended normally; code is its exit status
  int code = -1;
  int signal = 0;  // when killed by a signal
  bool success() const { return exited && code == 0; }
};

class ChildProcess {
 public:
  ChildProcess() = default;
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  ChildProcess(ChildProcess&& o) noexcept : pid_(o.pid_) { o.pid_ = -1; }
  ChildProcess& operator=(ChildProcess&& o) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // A child still owned here is handed to the background reaper.
  ~ChildProcess() { detach(); }

  pid_t pid() const { return pid_; }
  // Blocks until the child ends.
  Result<ExitStatus> wait();
  // Gives the child up: it runs on and is reaped when it ends.
  void detach();

 private:
  pid_t pid_ = -1;
};

// Starts `program` (looked up in PATH when it has no slash) with `args` as argv[1..].
Result<ChildProcess> spawn(const std::string& program, const std::vector<std::string>& args,
                           ChildStdio stdio = ChildStdio::inherit);

// Starts a child and does not wait for it (it is reaped in the background).
Status spawn_detached(const std::string& program, const std::vector<std::string>& args,
                      ChildStdio stdio = ChildStdio::inherit);

}  // namespace vandrel::platform
