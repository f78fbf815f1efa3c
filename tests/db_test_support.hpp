#pragma once
// Fixtures of the store suites: raw SQLite access for setting up rows the
// operations cannot write (ages, bad storage classes), and the child-process helper.
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace vandrel::dbtest {

// A connection of the test's own (not through the db module).
class Raw {
 public:
  explicit Raw(const std::string& path);
  ~Raw();
  Raw(const Raw&) = delete;
  Raw& operator=(const Raw&) = delete;
  // Runs statements; the test fails on an error.
  void exec(const std::string& sql);
  // Runs statements and returns SQLite's error text, empty on success.
  std::string try_exec(const std::string& sql);
  std::int64_t integer(const std::string& sql);
  std::optional<std::string> text(const std::string& sql);
  std::vector<std::string> texts(const std::string& sql);
  sqlite3* handle() { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// The whole file, or empty when it does not exist.
std::string read_file(const std::string& path);

struct ChildResult {
  int exit_code = -1;
  std::string out;
};

// Runs a program (looked up in PATH) and waits for it; `env` entries are set (an empty value
// unsets the variable). Collects its standard output.
ChildResult run_program(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {});
// The same for the store helper program, given its arguments.
ChildResult run_child(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {});

// Environment under which no Secret Service answers.
std::map<std::string, std::string> no_secret_service_env();

}  // namespace vandrel::dbtest
