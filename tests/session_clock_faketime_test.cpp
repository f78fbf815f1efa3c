// The session clock of a real process whose calendar libfaketime moves an hour forward, then
// two hours back (the steady clock left true): elapsed time, pauses and the events to the page
// move with the seconds that passed, never with the calendar.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/json.hpp"
#include "support/temp_dir.hpp"

namespace vandrel {
namespace {

constexpr const char* kLibFaketime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";

TEST(SessionClockUnderFaketime, ACalendarMovedAnHourEitherWayMovesNoElapsedTimeOrPause) {
  if (!std::filesystem::exists(kLibFaketime)) GTEST_SKIP() << "libfaketime is not installed (package faketime)";
  testing::TempDir dir;
  const std::string offsets = dir.file("faketime.rc");
  std::ofstream(offsets) << "+0\n";
  const std::string command = std::string("LD_PRELOAD=") + kLibFaketime + " FAKETIME_TIMESTAMP_FILE='" + offsets +
                              "' FAKETIME_NO_CACHE=1 FAKETIME_DONT_FAKE_MONOTONIC=1 '" SESSION_CLOCK_CHILD "' '" +
                              dir.db_path() + "' 2>&1";
  std::FILE* child = popen(command.c_str(), "r");
  ASSERT_NE(child, nullptr);
  std::string text;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, child)) text.append(buf, n);
  const int status = pclose(child);
  ASSERT_EQ(status, 0) << text;
  const std::string line = text.substr(text.rfind('{'));
  const json r = json::parse(line);
  SCOPED_TRACE(line);

  // The fake calendar did move, under the very process that measured.
  const std::int64_t start = r["unixAtStart"];
  EXPECT_NEAR(static_cast<double>(r["unixAfterForward"].get<std::int64_t>() - start), 3600.0, 120.0);
  EXPECT_NEAR(static_cast<double>(r["unixAfterBack"].get<std::int64_t>() - start), -3600.0, 120.0);
  // The start is stamped by the calendar as it read then.
  EXPECT_NEAR(static_cast<double>(r["sessionStartedAt"].get<std::int64_t>() - start), 0.0, 60.0);

  const std::uint64_t spent = r["steadySecondsSpent"];
  const std::uint64_t paused = r["pausedTotalSecs"];
  const std::uint64_t end = r["elapsedAtEnd"];
  EXPECT_LE(r["firstTick"].get<std::uint64_t>(), 1u);
  // An hour forward adds no hour: the figure is the seconds the process saw.
  EXPECT_LE(r["elapsedAfterForward"].get<std::uint64_t>(), spent);
  EXPECT_LE(r["tickAfterForward"].get<std::uint64_t>(), spent);
  // Two hours back neither stops the events nor reads 0, and the pause lasted its own second.
  EXPECT_GE(paused, 1u);
  EXPECT_LE(paused, spent);
  EXPECT_LE(end, spent - paused);
  EXPECT_GE(end + paused + 1, r["elapsedAfterForward"].get<std::uint64_t>());
  EXPECT_GE(r["tickAfterBack"].get<std::uint64_t>(), r["elapsedAfterForward"].get<std::uint64_t>());
  EXPECT_LE(r["tickAfterBack"].get<std::uint64_t>(), end);
}

}  // namespace
}  // namespace vandrel
