// The offline queues' retry policy, as tables over its table.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "db/retry_policy.hpp"

namespace vandrel {
namespace {

using db::AfterFailure;
using db::Failure;
using db::QueuedWork;
using std::chrono::hours;

constexpr QueuedWork kAllWork[] = {QueuedWork::replayed_request, QueuedWork::screenshot, QueuedWork::activity_upload};

// The numbers each queue lives by, and what every kind of failure does to its rows.
TEST(RetryPolicy, EachQueueHasItsTriesAgeAndBatch) {
  struct Case {
    QueuedWork work;
    int max_spent_tries;
    hours max_age;
    int rows_per_pass;
    AfterFailure unreachable, later, refused, other;
  } cases[] = {
      {QueuedWork::replayed_request, 10, hours(24), 50, AfterFailure::keep, AfterFailure::keep, AfterFailure::drop,
       AfterFailure::count},
      {QueuedWork::screenshot, 10, hours(24), 10, AfterFailure::keep, AfterFailure::keep, AfterFailure::count,
       AfterFailure::count},
      {QueuedWork::activity_upload, 0, hours(0), 200, AfterFailure::keep, AfterFailure::keep, AfterFailure::keep,
       AfterFailure::keep},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.work));
    const db::QueueRules& r = db::rules_for(c.work);
    EXPECT_EQ(r.max_spent_tries, c.max_spent_tries);
    EXPECT_EQ(r.max_age, c.max_age);
    EXPECT_EQ(r.rows_per_pass, c.rows_per_pass);
    EXPECT_EQ(r.after(Failure::unreachable), c.unreachable);
    EXPECT_EQ(r.after(Failure::later), c.later);
    EXPECT_EQ(r.after(Failure::refused), c.refused);
    EXPECT_EQ(r.after(Failure::other), c.other);
  }
  EXPECT_EQ(db::kPassesBeforeUpkeep, 5u);
}

// The queue statements are written from the policy's numbers; with today's numbers they must
// be the very bytes the store has always run.
TEST(RetryPolicy, QueueStatementsAreWrittenFromItsNumbers) {
  EXPECT_EQ(db::kPendingRequestsSql.view(),
            "SELECT id, method, url, payload, auth_header, retry_count FROM pending_requests ORDER BY id ASC LIMIT 50");
  EXPECT_EQ(db::kPendingScreenshotsSql.view(),
            "SELECT id, session_id, file_path, metadata, retry_count FROM pending_screenshots WHERE retry_count <= 10 "
            "ORDER BY id ASC LIMIT 10");
  static_assert(db::sql_text::join(std::string_view("n="), 0, std::string_view(","), 1234).view() == "n=0,1234");
}

// How a failure is classed and what it does to a row of each queue: by kind and status only.
TEST(RetryPolicy, OnlyDefiniteRefusalsSpendTriesOrDrop) {
  struct Case {
    Error error;
    Failure failure;
    AfterFailure request, screenshot;
  } cases[] = {
      {Error(ErrorKind::transport, "no connection"), Failure::unreachable, AfterFailure::keep, AfterFailure::keep},
      {Error(ErrorKind::transport, "a sign-in page answered", 200), Failure::unreachable, AfterFailure::keep,
       AfterFailure::keep},
      {Error(ErrorKind::transport, "a redirect answered", 302), Failure::unreachable, AfterFailure::keep,
       AfterFailure::keep},
      {Error(ErrorKind::refused, "x", 500), Failure::later, AfterFailure::keep, AfterFailure::keep},
      {Error(ErrorKind::refused, "x", 502), Failure::later, AfterFailure::keep, AfterFailure::keep},
      {Error(ErrorKind::refused, "x", 503), Failure::later, AfterFailure::keep, AfterFailure::keep},
      {Error(ErrorKind::refused, "x", 599), Failure::later, AfterFailure::keep, AfterFailure::keep},
      {Error(ErrorKind::refused, "x", 407), Failure::later, AfterFailure::keep, AfterFailure::keep},
      {Error(ErrorKind::refused, "x", 408), Failure::later, AfterFailure::keep, AfterFailure::keep},
      {Error(ErrorKind::refused, "x", 429), Failure::later, AfterFailure::keep, AfterFailure::keep},
      {Error(ErrorKind::refused, "x", 400), Failure::refused, AfterFailure::drop, AfterFailure::count},
      {Error(ErrorKind::refused, "x", 401), Failure::refused, AfterFailure::drop, AfterFailure::count},
      {Error(ErrorKind::refused, "x", 404), Failure::refused, AfterFailure::drop, AfterFailure::count},
      {Error(ErrorKind::refused, "x", 409), Failure::refused, AfterFailure::drop, AfterFailure::count},
      {Error(ErrorKind::refused, "x", 499), Failure::refused, AfterFailure::drop, AfterFailure::count},
      {Error(ErrorKind::refused, "x", 600), Failure::other, AfterFailure::count, AfterFailure::count},
      {Error(ErrorKind::bad_answer, "cut short"), Failure::other, AfterFailure::count, AfterFailure::count},
      {Error(ErrorKind::local, "Failed to read queued screenshot: x"), Failure::other, AfterFailure::count,
       AfterFailure::count},
      // Words added on the way up change nothing.
      {Error(ErrorKind::transport, "timed out").with_context("Failed to upload to R2"), Failure::unreachable,
       AfterFailure::keep, AfterFailure::keep},
      {Error(ErrorKind::refused, "x", 404).with_context("Queued capture"), Failure::refused, AfterFailure::drop,
       AfterFailure::count},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error.text() + " " + std::to_string(c.error.status()));
    EXPECT_EQ(db::classify(c.error), c.failure);
    EXPECT_EQ(db::after_failure(QueuedWork::replayed_request, c.error), c.request);
    EXPECT_EQ(db::after_failure(QueuedWork::screenshot, c.error), c.screenshot);
    EXPECT_EQ(db::after_failure(QueuedWork::activity_upload, c.error), AfterFailure::keep);
  }
  // Only 429 and 503 carry a wait to the row's next try.
  for (long status : {429L, 503L, 502L, 500L, 408L}) {
    Error e(ErrorKind::refused, "x", status);
    e.set_retry_after(std::chrono::seconds(90));
    const bool honoured = status == 429 || status == 503;
    EXPECT_EQ(db::wait_before_next_try(e), honoured ? std::optional(std::chrono::seconds(90)) : std::nullopt) << status;
  }
}

// A row's age is the machine's running time since it was queued when both are of one boot, so
// a calendar clock set back or forth changes nothing; otherwise the calendar decides. Both
// counted queues end rows alike; segments waiting for upload are never ended by the policy.
TEST(RetryPolicy, AgeIsRunningTimeWithinABootAndCalendarTimeAcrossBoots) {
  using db::PurgeReason;
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
  const BootInstant boot{"boot-a", std::chrono::duration_cast<std::chrono::milliseconds>(hours(100))};
  const auto ms_at = [](auto since_boot) {
    return std::optional<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since_boot).count());
  };
  const auto unix_at = [&](auto before_now) {
    return std::optional<std::int64_t>(
        std::chrono::duration_cast<std::chrono::seconds>((now - before_now).time_since_epoch()).count());
  };
  struct Case {
    const char* name;
    std::int64_t retries;
    db::QueuedAt queued;
    PurgeReason expected;
  } cases[] = {
      {"this boot, 1 h ago, calendar says 49 h", 0, {"boot-a", ms_at(hours(99)), unix_at(hours(49))}, PurgeReason::none},
      {"this boot, 23 h ago, calendar in the future", 0, {"boot-a", ms_at(hours(77)), unix_at(-hours(5))}, PurgeReason::none},
      {"this boot, 25 h ago, calendar says 1 h", 0, {"boot-a", ms_at(hours(75)), unix_at(hours(1))}, PurgeReason::age_limit},
      {"earlier boot, 25 h by the calendar", 0, {"boot-0", ms_at(hours(99)), unix_at(hours(25))}, PurgeReason::age_limit},
      {"earlier boot, 23 h by the calendar", 0, {"boot-0", ms_at(hours(1)), unix_at(hours(23))}, PurgeReason::none},
      {"older file, 25 h by the calendar", 0, {std::nullopt, std::nullopt, unix_at(hours(25))}, PurgeReason::age_limit},
      {"older file, 1 h by the calendar", 0, {std::nullopt, std::nullopt, unix_at(hours(1))}, PurgeReason::none},
      {"no stamp at all", 0, {std::nullopt, std::nullopt, std::nullopt}, PurgeReason::none},
      {"tried 11 times, fresh", 11, {"boot-a", ms_at(hours(100)), unix_at(hours(0))}, PurgeReason::retry_limit},
      {"tried 10 times, fresh", 10, {"boot-a", ms_at(hours(100)), unix_at(hours(0))}, PurgeReason::none},
  };
  for (const auto work : kAllWork) {
    for (const auto& c : cases) {
      const PurgeReason expected = work == QueuedWork::activity_upload ? PurgeReason::none : c.expected;
      EXPECT_EQ(db::purge_reason(work, c.retries, c.queued, boot, now), expected)
          << c.name << " / " << static_cast<int>(work);
    }
  }
}

}  // namespace
}  // namespace vandrel
