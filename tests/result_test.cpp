// Errors keep their kind for the code that acts on them and show their text to people.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <concepts>
#include <sstream>
#include <string>
#include <type_traits>

#include "core/result.hpp"

namespace vandrel {
namespace {

using namespace std::chrono_literals;

// Only showing and logging read the text; nothing turns an error into a string by itself.
static_assert(!std::is_convertible_v<Error, std::string>);
static_assert(!std::is_convertible_v<Error, std::string_view>);
static_assert(!std::equality_comparable_with<Error, std::string>);
static_assert(!std::equality_comparable_with<Error, const char*>);

Result<int> refused_once() { return fail(ErrorKind::refused, "API error: 503 Service Unavailable", 503); }
Result<int> passed_on() {
  auto r = refused_once();
  if (!r) return fail(r.error());
  return *r;
}

TEST(Errors, KindAndStatusSurvivePassingOn) {
  const auto r = passed_on();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::refused);
  EXPECT_EQ(r.error().status(), 503);
  EXPECT_EQ(r.error().text(), "API error: 503 Service Unavailable");
}

TEST(Errors, ShownAndLoggedAsTheirText) {
  const Error e(ErrorKind::transport, "Couldn't connect to server");
  EXPECT_EQ(fmt::format("failed: {}", e), "failed: Couldn't connect to server");
  EXPECT_EQ(fmt::format("[{:>28}]", e), "[  Couldn't connect to server]");
  std::ostringstream out;
  out << e;
  EXPECT_EQ(out.str(), "Couldn't connect to server");
}

TEST(Errors, ContextPrefixesTheTextAndKeepsEverythingElse) {
  struct Case {
    ErrorKind kind;
    long status;
  };
  const Case cases[] = {
      {ErrorKind::local, 0},
      {ErrorKind::transport, 0},
      {ErrorKind::transport, 302},  // something other than the backend answered
      {ErrorKind::refused, 429},
      {ErrorKind::refused, 404},
      {ErrorKind::bad_answer, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("kind {} status {}", static_cast<int>(c.kind), c.status));
    Error original(c.kind, "Couldn't resolve host name", c.status);
    original.set_reason("no network");
    original.set_retry_after(90s);

    const Error once = original.with_context("Uploading the screenshot");
    const Error twice = once.with_context("Queued capture 7");
    EXPECT_EQ(once.text(), "Uploading the screenshot: Couldn't resolve host name");
    EXPECT_EQ(twice.text(), "Queued capture 7: Uploading the screenshot: Couldn't resolve host name");
    for (const Error* e : {&once, &twice}) {
      EXPECT_EQ(e->kind(), c.kind);
      EXPECT_EQ(e->status(), c.status);
      EXPECT_EQ(e->reason(), "no network");
      EXPECT_EQ(e->retry_after(), 90s);
      EXPECT_EQ(e->reached_backend(), original.reached_backend());
    }
    EXPECT_EQ(original.text(), "Couldn't resolve host name");  // the original is left as it was
  }
}

TEST(Errors, EqualWhenKindAndTextAgree) {
  struct Case {
    Error a;
    Error b;
    bool equal;
  };
  Error with_reason(ErrorKind::refused, "API error: 500", 500);
  with_reason.set_reason("the server failed");
  const Case cases[] = {
      {Error("No org selected"), Error(ErrorKind::local, "No org selected"), true},
      {Error(ErrorKind::refused, "API error: 500", 500), with_reason, true},               // reason is for people
      {Error(ErrorKind::refused, "API error", 500), Error(ErrorKind::refused, "API error", 502), true},  // status is not compared
      {Error(ErrorKind::transport, "timed out"), Error(ErrorKind::local, "timed out"), false},
      {Error(ErrorKind::refused, "x", 404), Error(ErrorKind::bad_answer, "x", 404), false},
      {Error("No org selected"), Error("No active session"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a.text() + " / " + c.b.text());
    EXPECT_EQ(c.a == c.b, c.equal);
    EXPECT_EQ(c.b == c.a, c.equal);
    EXPECT_EQ(c.a != c.b, !c.equal);
  }
}

TEST(Errors, OnlyTransportFailuresNeverReachedTheBackend) {
  struct Case {
    ErrorKind kind;
    bool reached;
  };
  const Case cases[] = {
      {ErrorKind::local, true},
      {ErrorKind::transport, false},
      {ErrorKind::refused, true},
      {ErrorKind::bad_answer, true},
  };
  for (const auto& c : cases) {
    const Error e(c.kind, "whatever the words", 0);
    EXPECT_EQ(e.reached_backend(), c.reached) << static_cast<int>(c.kind);
    EXPECT_EQ(e.with_context("Sending the heartbeat").reached_backend(), c.reached) << static_cast<int>(c.kind);
  }
}

TEST(Errors, PlainTextsAreLocalAndBareResultsConvert) {
  const Status plain = fail("No org selected");
  EXPECT_EQ(plain.error().kind(), ErrorKind::local);
  EXPECT_EQ(plain.error().status(), 0);
  EXPECT_EQ(plain.error().text(), "No org selected");
  EXPECT_TRUE(plain.error().reason().empty());
  EXPECT_FALSE(plain.error().retry_after());

  const std::expected<int, std::string> bare = std::unexpected<std::string>("cannot open X display");
  const Result<int> converted = bare;
  EXPECT_EQ(converted.error().text(), "cannot open X display");
  EXPECT_EQ(converted.error().kind(), ErrorKind::local);
}

}  // namespace
}  // namespace vandrel
