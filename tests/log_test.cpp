#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "core/log.hpp"
#include "support/log_capture.hpp"

namespace vandrel::log {
namespace {

TEST(Logger, FilterDirectives) {
  struct Case {
    const char* filter;
    Level level;
    const char* target;
    bool want;
  } cases[] = {
      {nullptr, Level::error, "vandrel_lib", true},
      {nullptr, Level::warn, "vandrel_lib", false},
      {"", Level::error, "vandrel_lib", true},
      {"", Level::warn, "vandrel_lib", false},
      {"info", Level::info, "vandrel_lib", true},
      {"info", Level::debug, "vandrel_lib", false},
      {"INFO", Level::info, "vandrel_lib::sync", true},
      {"off", Level::error, "vandrel_lib", false},
      {"vandrel_lib=debug", Level::debug, "vandrel_lib::sync", true},
      {"vandrel_lib=debug", Level::debug, "other", false},
      {"vandrel_lib=debug", Level::error, "other", false},
      {"warn,vandrel_lib::sync=trace", Level::trace, "vandrel_lib::sync", true},
      {"warn,vandrel_lib::sync=trace", Level::info, "vandrel_lib::realtime", false},
      {"warn,vandrel_lib::sync=trace", Level::warn, "vandrel_lib::realtime", true},
      {"vandrel_lib::realtime", Level::trace, "vandrel_lib::realtime", true},
      {"vandrel_lib=off,vandrel_lib::sync=info", Level::info, "vandrel_lib::sync", true},
      {"vandrel_lib=off,vandrel_lib::sync=info", Level::error, "vandrel_lib", false},
      {"vandrel=info", Level::info, "vandrel_lib", true},  // plain prefix match
      {"bogus=loud", Level::error, "vandrel_lib", true},   // nothing usable: errors only
      {"bogus=loud", Level::warn, "vandrel_lib", false},
      {"info,=x,debug", Level::debug, "vandrel_lib", true},  // bad entry skipped, later wins
  };
  for (const auto& c : cases) {
    init(c.filter, "never");
    EXPECT_EQ(enabled(c.level, c.target), c.want) << (c.filter ? c.filter : "<unset>") << " " << c.target;
  }
  init(nullptr, "never");
}

TEST(Logger, RecordFormatByteForByte) {
  const std::string r = format_record(Level::info, "vandrel_lib", "Vandrel desktop app started", false);
  EXPECT_TRUE(std::regex_match(r, std::regex(R"(\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ INFO  vandrel_lib\] Vandrel desktop app started\n)")))
      << r;
  const std::string e = format_record(Level::error, "", "x", false);
  EXPECT_TRUE(std::regex_match(e, std::regex(R"(\[\S+ ERROR\] x\n)"))) << e;
  const std::string m = format_record(Level::warn, "t", "a\nb\nc", false);
  EXPECT_TRUE(std::regex_match(m, std::regex(R"(\[\S+ WARN  t\] a\n    b\n    c\n)"))) << m;
}

TEST(Logger, ColourWrapsOnlyTheLevelWord) {
  const std::string c = format_record(Level::error, "t", "m", true);
  EXPECT_NE(c.find("\x1b[1;31mERROR\x1b[0m t] m\n"), std::string::npos) << c;
  EXPECT_NE(format_record(Level::warn, "t", "m", true).find("\x1b[33mWARN\x1b[0m  t]"), std::string::npos);
  EXPECT_NE(format_record(Level::info, "t", "m", true).find("\x1b[32mINFO"), std::string::npos);
  EXPECT_NE(format_record(Level::debug, "t", "m", true).find("\x1b[34mDEBUG"), std::string::npos);
  EXPECT_NE(format_record(Level::trace, "t", "m", true).find("\x1b[36mTRACE"), std::string::npos);
}

TEST(Logger, StyleVariable) {
  vandrel::testing::LogCapture cap;
  init("info", "always");
  info("t", "hello");
  init("info", "never");
  info("t", "hello");
  init("info", "auto");  // standard error of a test is not a terminal
  info("t", "hello");
  const auto records = cap.all();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_NE(records[0].find("\x1b["), std::string::npos);
  EXPECT_EQ(records[1].find("\x1b["), std::string::npos);
  EXPECT_EQ(records[2].find("\x1b["), std::string::npos);
}

TEST(Logger, ConcurrentRecordsNeverInterleave) {
  vandrel::testing::LogCapture cap;
  init("trace", "never");
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) info("vandrel_lib", "thread {} record {} line one\nline two", t, i);
    });
  for (auto& t : threads) t.join();
  const auto records = cap.all();
  ASSERT_EQ(records.size(), 1600u);
  const std::regex shape(R"(\[\S+ INFO  vandrel_lib\] thread \d record \d+ line one\n    line two\n)");
  for (const auto& r : records) ASSERT_TRUE(std::regex_match(r, shape)) << r;
}

}  // namespace
}  // namespace vandrel::log
