// The offline queues of one store file, driven step by step in a process of their own, so a
// test can run them without the right to override file modes, inside a private mount, or under
// a wall clock that libfaketime moves. Usage:
//   queue_faults_child DB BASE TOKEN STEP...
// One line per step on standard output ("ok", "error:<text>|<reason>", a pass's outcomes, the
// counts); log records of warning level and above as "log:<record>".
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "api/client.hpp"
#include "core/log.hpp"
#include "core/state.hpp"
#include "db/db.hpp"
#include "screenshot/screenshot.hpp"
#include "sync/maintenance.hpp"

using namespace vandrel;
namespace fs = std::filesystem;

namespace {

// Root without CAP_DAC_OVERRIDE is held to file modes like anyone else. Capabilities belong
// to threads: this runs before any other thread exists, so every later one inherits it.
bool drop_dac_override() {
  if (::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) != 0) return false;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  const unsigned bit = 1u << CAP_DAC_OVERRIDE;
  data[0].effective &= ~bit;
  data[0].permitted &= ~bit;
  data[0].inheritable &= ~bit;
  return ::syscall(SYS_capset, &header, data) == 0;
}

char letter(sync::Outcome o) {
  switch (o) {
    case sync::Outcome::sent: return 'S';
    case sync::Outcome::refused: return 'R';
    case sync::Outcome::unreachable: return 'U';
    case sync::Outcome::failed: return 'F';
    case sync::Outcome::skipped: return 'K';
  }
  return '?';
}

std::string letters(const sync::RowReport& report) {
  std::string out;
  for (const auto& row : report) out += letter(row.outcome);
  return out.empty() ? "-" : out;
}

void print(const Status& s) {
  if (s) std::printf("ok\n");
  else std::printf("error:%s|%s\n", s.error().text().c_str(), s.error().reason().c_str());
}

// Leaves `keep` bytes free on the data folder's file system (0: none), in files named fill-N.
void fill(const fs::path& dir, unsigned long long keep) {
  static int n = 0;
  struct statvfs st {};
  if (::statvfs(dir.c_str(), &st) != 0) return;
  const unsigned long long free_bytes = static_cast<unsigned long long>(st.f_bavail) * st.f_frsize;
  std::ofstream out(dir / ("fill-" + std::to_string(n++)), std::ios::binary);
  const std::string block(4096, 'x');
  for (unsigned long long written = 0; keep == 0 || written + keep < free_bytes; written += block.size()) {
    if (!out.write(block.data(), static_cast<std::streamsize>(block.size())) || !out.flush()) break;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const std::string db_path = argv[1];
  const fs::path data_dir = fs::path(db_path).parent_path();
  log::init("vandrel_lib=warn", "never");
  log::set_sink([](std::string_view record) {
    std::string line(record);
    while (!line.empty() && line.back() == '\n') line.pop_back();
    std::printf("log:%s\n", line.c_str());
  });
  std::unique_ptr<AppState> state;
  const auto make_state = [&] {
    state = std::make_unique<AppState>(db_path, system_clock(), argv[2]);
    state->sign_in.auth_token.set(std::string(argv[3]));
    state->sign_in.active_org_id.set("org-1");
  };
  for (int i = 4; i < argc; ++i) {
    const std::string step = argv[i];
    const auto colon = step.find(':');
    const std::string op = step.substr(0, colon);
    const std::string arg = colon == std::string::npos ? "" : step.substr(colon + 1);
    if (op == "no-dac") {
      std::printf(drop_dac_override() ? "ok\n" : "error:capabilities|\n");
    } else if (op == "init") {
      print(db::init_db(db_path));
      make_state();
    } else if (op == "state") {
      make_state();
      std::printf("ok\n");
    } else if (op == "readonly" || op == "writable") {
      fs::permissions(db_path, op == "readonly" ? fs::perms::owner_read | fs::perms::group_read
                                                : fs::perms::owner_read | fs::perms::owner_write);
      std::printf("ok\n");
    } else if (op == "pass") {
      const auto report = sync::maintenance_pass(*state);
      std::printf("pass %s %s\n", letters(report.requests).c_str(), letters(report.screenshots).c_str());
    } else if (op == "post") {
      // A command's request while the backend cannot be reached (arg: the full address).
      auto answer = api::api_post(*state, arg, json::object(), http::Timeouts{.connect = std::chrono::seconds(2)});
      if (answer) std::printf("ok\n");
      else std::printf("error:%s|%s\n", answer.error().text().c_str(), answer.error().reason().c_str());
    } else if (op == "queue-request") {
      print(db::queue_request(db_path, "POST", std::string(argv[2]) + arg, "{}", "Bearer " + std::string(argv[3])));
    } else if (op == "queue-screenshot") {
      fs::create_directories(data_dir / "screenshots");
      const auto file = data_dir / "screenshots" / arg;
      std::ofstream(file, std::ios::binary) << "png of " << arg;
      print(db::queue_screenshot(db_path, "sess-1", file.string(), "{}"));
    } else if (op == "save-png") {
      // The write of a queued capture's file, of that many bytes.
      std::vector<std::uint8_t> png(std::stoul(arg), 0x89);
      auto saved = screenshot::save_to_temp(data_dir, png);
      print(saved ? Status() : Status(std::unexpected(saved.error())));
    } else if (op == "fill") {
      fill(data_dir, std::stoull(arg));
      std::printf("ok\n");
    } else if (op == "unfill") {
      for (const auto& entry : fs::directory_iterator(data_dir))
        if (entry.path().filename().string().starts_with("fill-")) fs::remove(entry.path());
      std::printf("ok\n");
    } else if (op == "clock") {
      // libfaketime reads its offset from this file on every call.
      const char* file = std::getenv("FAKETIME_TIMESTAMP_FILE");
      if (!file) return 3;
      std::ofstream(file, std::ios::trunc) << arg << "\n";
      std::printf("ok\n");
    } else if (op == "files") {
      std::size_t n = 0;
      std::error_code ec;
      for (const auto& entry : fs::directory_iterator(data_dir / "screenshots", ec)) n += entry.is_regular_file() ? 1 : 0;
      std::printf("files %zu\n", n);
    } else if (op == "count") {
      auto requests = db::get_pending_requests(db_path);
      auto shots = db::get_pending_screenshots(db_path);
      auto segments = db::get_unsynced_app_activity(db_path, 1000);
      std::printf("requests %zd screenshots %zd segments %zd\n", requests ? static_cast<ssize_t>(requests->size()) : -1,
                  shots ? static_cast<ssize_t>(shots->size()) : -1,
                  segments ? static_cast<ssize_t>(segments->size()) : -1);
    } else {
      std::fprintf(stderr, "unknown step %s\n", step.c_str());
      return 2;
    }
    std::fflush(stdout);
  }
  return 0;
}
