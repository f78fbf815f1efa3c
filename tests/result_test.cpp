// Errors are their text to everyone who shows them, and keep their kind for those who act on it.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/result.hpp"

namespace vandrel {
namespace {

Result<int> refused_once() { return fail(ErrorKind::refused, "API error: 503 Service Unavailable", 503); }
Result<int> passed_on() {
  auto r = refused_once();
  if (!r) return fail(r.error());
  return *r;
}

TEST(Errors, KindAndStatusSurvivePassingOnAndTheTextReadsAsAString) {
  const auto r = passed_on();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::refused);
  EXPECT_EQ(r.error().status, 503);
  EXPECT_TRUE(r.error().reached_backend());
  EXPECT_EQ(r.error(), "API error: 503 Service Unavailable");
  EXPECT_EQ(fmt::format("failed: {}", r.error()), "failed: API error: 503 Service Unavailable");
  EXPECT_EQ("x " + r.error(), "x API error: 503 Service Unavailable");
  const std::string text = r.error();
  EXPECT_EQ(text, r.error().text());
}

TEST(Errors, PlainTextsAreLocalAndBareResultsConvert) {
  const Status plain = fail("No org selected");
  EXPECT_EQ(plain.error().kind, ErrorKind::local);
  EXPECT_EQ(plain.error().status, 0);
  EXPECT_EQ(plain.error(), "No org selected");

  const std::expected<int, std::string> bare = std::unexpected<std::string>("cannot open X display");
  const Result<int> converted = bare;
  EXPECT_EQ(converted.error(), "cannot open X display");
  EXPECT_EQ(converted.error().kind, ErrorKind::local);

  const Error offline(ErrorKind::transport, "Couldn't connect to server");
  EXPECT_FALSE(offline.reached_backend());
}

}  // namespace
}  // namespace vandrel
