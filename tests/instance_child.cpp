// One start of the single-instance claim in a process of its own, for the tests:
//   instance_child DIR hold       claims; when first, answers later starts until killed and
//                                 prints "focus" for each that asks for the window, or
//                                 "focus TOKEN" when that start handed over a token
//   instance_child DIR start      claims once (asking for the window, with the activation token
//                                 of its environment) and ends
//   instance_child DIR autostart  claims once (only checking the holder is alive) and ends
//   instance_child DIR restart    claims, answers, starts "DIR start" as its own child the way
//                                 the program restarts itself, and ends soon after
// Each claim prints its outcome on a line: "first", "handed_over", "unanswered" or "error:...".
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "lib/instance.hpp"

extern char** environ;

using namespace vandrel::lib;

namespace {

const char* name_of(instance::Outcome o) {
  switch (o) {
    case instance::Outcome::first: return "first";
    case instance::Outcome::handed_over: return "handed_over";
    case instance::Outcome::unanswered: return "unanswered";
  }
  return "?";
}

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string dir = argv[1], mode = argv[2];
  instance::ClaimOptions options;
  options.focus = mode != "autostart";
  if (options.focus) options.activation_token = instance::activation_token_from_environment();
  auto claimed = instance::claim(dir, options);
  if (!claimed) {
    say("error:" + claimed.error().text());
    return 1;
  }
  say(name_of(claimed->outcome));
  if (mode == "start" || mode == "autostart" || !claimed->holder) return 0;
  claimed->holder->serve([](const std::string& token) { say(token.empty() ? "focus" : "focus " + token); });
  if (mode == "restart") {
    char self[] = "/proc/self/exe";
    char start[] = "start";
    char* args[] = {argv[0], argv[1], start, nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, self, nullptr, nullptr, args, environ) != 0) return 3;
    // Long enough for the new image to find this one still running.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::_Exit(0);
  }
  for (;;) pause();
}
