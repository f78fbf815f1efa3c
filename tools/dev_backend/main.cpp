// The development backend: the test suites' fake backend as a program, so the app and the
// end-to-end tests have something to talk to on this machine. Loopback only.
//
// A test can make one path stall (read the request, never answer) and then ask how many
// requests are held on it, so it knows one is in flight before it acts:
//   POST /__test/stall {"path": "/api/organizations/org-1/projects/p/tasks"}  -> {"path": ...}
//   GET  /__test/stall?path=/api/organizations/org-1/projects/p/tasks          -> {"held": n}
// n counts the requests that arrived on the path; none of them is ever answered. Paths are
// exact, without a query, and given without escapes. Tests run in parallel against one
// backend, so each picks a path no other test asks for.
//
// A test that needs the realtime channel of its own app down or frozen gives that app a token
// of its own, then sets what its upgrades get:
//   POST /__test/token                                          -> {"token": "..."} (accepted from now on)
//   POST /__test/ws-outage {"token": "...", "mode": "refuse"|"stall"|"accept"}
// refuse answers 503 and drops the token's open connections; stall holds new upgrades
// unanswered and silences open connections (a frozen server); accept ends either.
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "support/fake_backend.hpp"

namespace {

using vandrel::testing::FakeBackend;
using vandrel::testing::RecordedRequest;
using vandrel::testing::Reply;

constexpr const char* kStallControl = "/__test/stall";
constexpr const char* kReceivedControl = "/__test/received";
constexpr const char* kTokenControl = "/__test/token";
constexpr const char* kWsOutageControl = "/__test/ws-outage";

Reply mint_token(FakeBackend& backend, const RecordedRequest& rec) {
  if (rec.method != "POST") return Reply::json_body(405, {{"error", "POST"}});
  static std::atomic<int> next{1};
  const std::string token = "e2e-token-" + std::to_string(::getpid()) + "-" + std::to_string(next++);
  backend.add_token(token);
  return Reply::ok({{"token", token}});
}

Reply ws_outage(FakeBackend& backend, const RecordedRequest& rec) {
  const vandrel::json body = rec.json_body();
  if (rec.method != "POST" || !body.is_object() || !body.value("token", vandrel::json()).is_string() ||
      !body.value("mode", vandrel::json()).is_string())
    return Reply::json_body(400, {{"error", "expected POST {\"token\": ..., \"mode\": ...}"}});
  const std::string mode = body["mode"].get<std::string>();
  const std::string token = body["token"].get<std::string>();
  if (mode == "refuse") backend.set_ws_mode_for_token(token, vandrel::testing::WsMode::refuse);
  else if (mode == "stall") backend.set_ws_mode_for_token(token, vandrel::testing::WsMode::stall);
  else if (mode == "accept") backend.set_ws_mode_for_token(token, std::nullopt);
  else return Reply::json_body(400, {{"error", "mode is refuse, stall or accept"}});
  return Reply::ok({{"mode", mode}});
}

Reply received(const FakeBackend& backend, const RecordedRequest& rec) {
  const auto path = rec.query_value("path");
  if (rec.method != "GET" || !path) return Reply::json_body(400, {{"error", "expected GET ?path=..."}});
  vandrel::json bodies = vandrel::json::array();
  for (const auto& r : backend.requests())
    if (r.path == *path) bodies.push_back(r.json_body());
  return Reply::ok({{"bodies", bodies}});
}

// The stalled paths and how many requests each holds (the backend answers on its own thread,
// the counts are kept under a lock all the same).
class Stalls {
 public:
  Reply control(FakeBackend& backend, const RecordedRequest& rec) {
    if (rec.method == "POST") return add(backend, rec.json_body());
    if (rec.method == "GET") return held(rec.query_value("path"));
    return Reply::json_body(405, {{"error", "POST or GET"}});
  }

 private:
  Reply add(FakeBackend& backend, const vandrel::json& body) {
    if (!body.is_object() || !body.value("path", vandrel::json()).is_string())
      return Reply::json_body(400, {{"error", "expected {\"path\": \"/...\"}"}});
    const std::string path = body["path"].get<std::string>();
    if (!path.starts_with('/') || path == kStallControl)
      return Reply::json_body(400, {{"error", "path must start with / and not be the control path"}});
    {
      std::lock_guard lock(mutex_);
      counts_.try_emplace(path, 0);
    }
    backend.on("*", path, [this](const RecordedRequest& r) {
      std::lock_guard lock(mutex_);
      ++counts_[r.path];
      return Reply::stall();
    });
    return Reply::ok({{"path", path}});
  }

  Reply held(const std::optional<std::string>& path_query) {
    if (!path_query) return Reply::json_body(400, {{"error", "expected ?path=..."}});
    const std::string& path = *path_query;
    std::lock_guard lock(mutex_);
    const auto it = counts_.find(path);
    if (it == counts_.end()) return Reply::json_body(404, {{"error", "not a stalled path"}});
    return Reply::ok({{"held", it->second}});
  }

  std::mutex mutex_;
  std::map<std::string, int> counts_;
};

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
    Stalls stalls;  // before the backend, so it outlives the backend's threads
    FakeBackend backend(options);
    backend.on("*", kStallControl,
               [&stalls, &backend](const RecordedRequest& rec) { return stalls.control(backend, rec); });
    backend.on("*", kReceivedControl, [&backend](const RecordedRequest& rec) { return received(backend, rec); });
    backend.on("*", kTokenControl, [&backend](const RecordedRequest& rec) { return mint_token(backend, rec); });
    backend.on("*", kWsOutageControl, [&backend](const RecordedRequest& rec) { return ws_outage(backend, rec); });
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
