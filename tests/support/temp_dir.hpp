#pragma once
// A fresh private folder under the system's temporary folder, removed with all it holds when
// this goes; the name starts with `prefix`, so a leftover shows which suite made it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace vandrel::testing {

class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "vandrel-test") {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed for " << pattern;
    else path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string file(std::string_view name) const { return (path_ / name).string(); }
  // The store file's usual place inside the folder.
  std::string db_path() const { return file("vandrel.db"); }

 private:
  std::filesystem::path path_;
};

}  // namespace vandrel::testing
