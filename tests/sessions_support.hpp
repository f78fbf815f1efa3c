#pragma once
// Shared by the session, heartbeat and tick suites: a clock the test sets and a temporary
// folder removed with its content.
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/time.hpp"

namespace vandrel::sessions_testing {

class SetClock final : public Clock {
 public:
  void set(std::chrono::system_clock::duration since_epoch) { t_ = since_epoch.count(); }
  void set_unix(std::int64_t secs) { set(std::chrono::seconds(secs)); }
  std::chrono::system_clock::time_point now() const override {
    return std::chrono::system_clock::time_point(std::chrono::system_clock::duration(t_.load()));
  }

 private:
  std::atomic<std::chrono::system_clock::duration::rep> t_{0};
};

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
