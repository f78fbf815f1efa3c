// The development backend: the test suites' fake backend as a program, so the app and the
// end-to-end tests have something to talk to on this machine. Loopback only.
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "support/fake_backend.hpp"

namespace {

int usage() {
  std::cerr << "usage: vandrel-dev-backend --port N [--storage DIR] [--quiet]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  vandrel::testing::FakeBackendOptions options;
  options.log_requests = true;
  bool have_port = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      char* end = nullptr;
      const long port = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || port < 0 || port > 65535) return usage();
      options.port = static_cast<std::uint16_t>(port);
      have_port = true;
    } else if (arg == "--storage" && i + 1 < argc) {
      options.storage_dir = argv[++i];
    } else if (arg == "--quiet") {
      options.log_requests = false;
    } else {
      return usage();
    }
  }
  if (!have_port) return usage();

  // Block the stop signals before any thread starts, then wait for one of them here.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  try {
    vandrel::testing::FakeBackend backend(options);
    std::cout << "vandrel-dev-backend listening on " << backend.base_url() << " (token "
              << backend.seed().token << ", storage " << backend.storage_dir().string() << ")" << std::endl;
    int sig = 0;
    sigwait(&stop, &sig);
  } catch (const std::exception& e) {
    std::cerr << "vandrel-dev-backend: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
