#pragma once
#include <signal.h>

namespace vandrel::platform::x11 {

// A write to an X server that went away raises SIGPIPE in the writing thread. Blocking it
// here and discarding a pending one afterwards keeps that from ending the process, without
// touching the process-wide disposition other threads rely on.
class SigpipeGuard {
 public:
  SigpipeGuard();
  ~SigpipeGuard();
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t old_;
};

}  // namespace vandrel::platform::x11
