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
// a calendar clock set back or forth changes nothing; otherwise the calendar decides. Each
// counted queue ends its rows at its own limits; segments waiting for upload are never ended
// by the policy.
TEST(RetryPolicy, AgeIsRunningTimeWithinABootAndCalendarTimeAcrossBoots) {
  using db::PurgeReason;
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
  const BootInstant boot{"boot-a", std::chrono::duration_cast<std::chrono::milliseconds>(hours(100))};
  // Queued this long ago by running time, or by the calendar.
  const auto ran_ago = [](hours ago) {
    return std::optional<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(hours(100) - ago).count());
  };
  const auto calendar_ago = [&](hours ago) {
    return std::optional<std::int64_t>(
        std::chrono::duration_cast<std::chrono::seconds>((now - ago).time_since_epoch()).count());
  };
  for (const auto work : kAllWork) {
    const db::QueueRules& rules = db::rules_for(work);
    const bool counted = work != QueuedWork::activity_upload;
    // The uncounted queue has no limit; its rows are aged as if it had a day's.
    const hours limit = counted ? rules.max_age : hours(24);
    const hours inside = limit - hours(1), past = limit + hours(1);
    struct Case {
      const char* name;
      db::QueuedAt queued;
      PurgeReason expected;
    } cases[] = {
        {"this boot, inside by running time, the calendar far past",
         {"boot-a", ran_ago(inside), calendar_ago(limit + hours(25))}, PurgeReason::none},
        {"this boot, inside by running time, the calendar in the future",
         {"boot-a", ran_ago(inside), calendar_ago(-hours(5))}, PurgeReason::none},
        {"this boot, past by running time, the calendar says 1 h",
         {"boot-a", ran_ago(past), calendar_ago(hours(1))}, PurgeReason::age_limit},
        {"earlier boot, past by the calendar", {"boot-0", ran_ago(hours(1)), calendar_ago(past)}, PurgeReason::age_limit},
        {"earlier boot, inside by the calendar", {"boot-0", ran_ago(hours(99)), calendar_ago(inside)}, PurgeReason::none},
        {"older file, past by the calendar", {std::nullopt, std::nullopt, calendar_ago(past)}, PurgeReason::age_limit},
        {"older file, 1 h by the calendar", {std::nullopt, std::nullopt, calendar_ago(hours(1))}, PurgeReason::none},
        {"no stamp at all", {std::nullopt, std::nullopt, std::nullopt}, PurgeReason::none},
    };
    for (const auto& c : cases) {
      EXPECT_EQ(db::purge_reason(work, 0, c.queued, boot, now), counted ? c.expected : PurgeReason::none)
          << c.name << " / " << static_cast<int>(work);
    }
    // A fresh row at its queue's try limit stays; one try more and it goes.
    const db::QueuedAt fresh{"boot-a", ran_ago(hours(0)), calendar_ago(hours(0))};
    EXPECT_EQ(db::purge_reason(work, rules.max_spent_tries, fresh, boot, now), PurgeReason::none)
        << static_cast<int>(work);
    EXPECT_EQ(db::purge_reason(work, rules.max_spent_tries + 1, fresh, boot, now),
              counted ? PurgeReason::retry_limit : PurgeReason::none)
        << static_cast<int>(work);
  }
}

}  // namespace
}  // namespace vandrel
