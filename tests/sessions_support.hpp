#pragma once
// Shared by the session, heartbeat and tick suites: a clock the test sets and a temporary
// folder removed with its content.
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "support/manual_clock.hpp"

namespace vandrel::sessions_testing {

using SetClock = testing::ManualClock;

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vandrel-sessions-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string db_path() const { return (path_ / "vandrel.db").string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace vandrel::sessions_testing
