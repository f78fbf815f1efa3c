// The low-level client against a real server on loopback.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include "http/http.hpp"
#include "support/fake_backend.hpp"

namespace vandrel {
namespace {

using testing::ClosedPort;
using testing::FakeBackend;
using testing::Reply;

constexpr http::Timeouts kQuick = testing::kQuickTimeouts;

class HttpClient : public ::testing::Test {
 protected:
  void SetUp() override { http::init(); }
  http::Request to(std::string method, std::string path, std::optional<std::string> body = std::nullopt,
                   http::Headers headers = {}) {
    return {.method = std::move(method), .url = backend.base_url() + path, .headers = std::move(headers),
            .body = std::move(body), .timeouts = kQuick};
  }
  FakeBackend backend;
};

TEST_F(HttpClient, SendsMethodHeadersAndExactBodyBytes) {
  backend.on("PUT", "/blob", Reply::text(201, "stored"));
  const std::string png("\x89PNG\r\n\x1a\n\0\xff rest", 15);
  auto r = http::perform(to("PUT", "/blob", png, {{"Content-Type", "image/png"}, {"X-One", "1"}}));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, 201);
  EXPECT_EQ(r->body, "stored");
  EXPECT_FALSE(r->body_error);

  const auto seen = backend.wait_for_request("PUT", "/blob");
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->body, png);
  EXPECT_EQ(seen->header("Content-Type"), "image/png");
  EXPECT_EQ(seen->header("X-One"), "1");
  EXPECT_FALSE(seen->has_header("Expect"));
  EXPECT_FALSE(seen->has_header("Authorization"));
}

// A large upload sent from the caller's own bytes arrives whole and exact, zero bytes included.
TEST_F(HttpClient, BorrowedBodyBytesArriveExactly) {
  backend.on("PUT", "/blob", Reply::text(200, ""));
  std::vector<std::uint8_t> bytes(300 * 1024);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 131 + (i >> 9));
  bytes[7] = 0;
  http::Request r = to("PUT", "/blob", std::nullopt, {{"Content-Type", "image/png"}});
  r.body_bytes = bytes;
  auto answer = http::perform(r);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->status, 200);
  const auto seen = backend.wait_for_request("PUT", "/blob");
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->body, std::string(bytes.begin(), bytes.end()));
  EXPECT_EQ(seen->header("Content-Type"), "image/png");
}

TEST_F(HttpClient, GetSendsNoBodyAndBodiesGetNoInventedContentType) {
  backend.on("*", "/x", Reply::ok({{"ok", true}}));
  ASSERT_TRUE(http::perform(to("GET", "/x")));
  ASSERT_TRUE(http::perform(to("POST", "/x", std::string("raw"))));
  ASSERT_TRUE(http::perform(to("POST", "/x")));
  ASSERT_TRUE(http::perform(to("GET", "/x", std::string("{}"))));  // replays may carry one
  const auto all = backend.requests_to("GET", "/x");
  ASSERT_EQ(all.size(), 2u);
  EXPECT_TRUE(all[0].body.empty());
  EXPECT_FALSE(all[0].has_header("Content-Type"));
  EXPECT_EQ(all[1].body, "{}");
  const auto posts = backend.requests_to("POST", "/x");
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].body, "raw");
  EXPECT_FALSE(posts[0].has_header("Content-Type"));
  EXPECT_EQ(posts[1].header("Content-Length"), "0");
}

TEST_F(HttpClient, StatusesArriveAsTheyAreAndRedirectsAreNotFollowed) {
  backend.on("GET", "/custom", Reply::status_only(404, "Nothing Here", "gone"));
  backend.on("GET", "/moved", [&](const testing::RecordedRequest&) {
    Reply r = Reply::status_only(302);
    r.headers = {{"Location", backend.base_url() + "/elsewhere"}};
    return r;
  });
  auto custom = http::perform(to("GET", "/custom"));
  ASSERT_TRUE(custom);
  EXPECT_EQ(custom->status, 404);
  EXPECT_EQ(custom->body, "gone");
  auto moved = http::perform(to("GET", "/moved"));
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->status, 302);
  EXPECT_TRUE(backend.requests_to("GET", "/elsewhere").empty());
}

struct NoStatusCase {
  const char* name;
  Reply reply;
  CURLcode expected;
};

TEST_F(HttpClient, NoStatusIsAnErrorWithCurlsOwnText) {
  const NoStatusCase cases[] = {
      {"close before status", Reply::close_before_status(), CURLE_GOT_NOTHING},
      {"stall", Reply::stall(), CURLE_OPERATION_TIMEDOUT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    backend.on("GET", "/bad", c.reply);
    auto r = http::perform(to("GET", "/bad", std::nullopt, {{"Authorization", "Bearer secret-token"}}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), curl_easy_strerror(c.expected));
  }
}

TEST_F(HttpClient, RefusedConnectionNamesNeitherAddressNorToken) {
  ClosedPort closed;
  auto r = http::perform({.url = closed.base_url() + "/api/x?token=secret-token",
                          .headers = {{"Authorization", "Bearer secret-token"}},
                          .timeouts = kQuick});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), curl_easy_strerror(CURLE_COULDNT_CONNECT));
  EXPECT_EQ(r.error().text().find("127.0.0.1"), std::string::npos);
  EXPECT_EQ(r.error().text().find("secret"), std::string::npos);
}

TEST_F(HttpClient, CutBodyKeepsTheStatusAndReportsTheReadFailure) {
  backend.on("GET", "/cut", Reply::truncated(200, R"({"a":"long answer"})", 4));
  auto r = http::perform(to("GET", "/cut"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  ASSERT_TRUE(r->body_error);
  EXPECT_EQ(*r->body_error, curl_easy_strerror(CURLE_PARTIAL_FILE));
  EXPECT_FALSE(r->text());
  EXPECT_EQ(r->text_or_empty(), "");
}

TEST(HttpClientSafety, OnlyHttpAndHttpsAreSpoken) {
  for (const char* url : {"file:///etc/hostname", "ftp://127.0.0.1/x", "gopher://127.0.0.1/"}) {
    SCOPED_TRACE(url);
    auto r = http::perform({.url = url});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), curl_easy_strerror(CURLE_UNSUPPORTED_PROTOCOL));
  }
}

TEST(HttpClientSafety, HeaderValuesCannotSmuggleLines) {
  FakeBackend backend;
  auto r = http::perform({.url = backend.base_url() + "/x", .headers = {{"Authorization", "Bearer a\r\nX-Evil: 1"}}});
  ASSERT_FALSE(r);
  EXPECT_EQ(backend.request_count(), 0u);
}

// A queue retries unchanged only what never reached the backend; the kind says which, and
// the text stays the plain form's.
TEST_F(HttpClient, FailuresCarryWhetherTheBackendWasReached) {
  ClosedPort closed;
  struct Case {
    const char* name;
    http::Request request;
    std::optional<Reply> reply;
    ErrorKind kind;
  } cases[] = {
      {"connection refused", {.url = closed.base_url() + "/x", .timeouts = kQuick}, std::nullopt,
       ErrorKind::transport},
      {"name lookup failed", {.url = "http://no-such-host.invalid/x", .timeouts = kQuick}, std::nullopt,
       ErrorKind::transport},
      {"closed before a status", to("GET", "/k"), Reply::close_before_status(), ErrorKind::transport},
      {"time-out", to("GET", "/k"), Reply::stall(), ErrorKind::transport},
      {"not a web address we speak", {.url = "file:///etc/hostname"}, std::nullopt, ErrorKind::local},
      {"header that would smuggle lines", to("GET", "/k", std::nullopt, {{"X", "a\r\nB: 1"}}), std::nullopt,
       ErrorKind::local},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.reply) backend.on("GET", "/k", *c.reply);
    auto sent = http::perform(c.request);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().kind(), c.kind);
    EXPECT_EQ(sent.error().reached_backend(), c.kind != ErrorKind::transport);
    EXPECT_FALSE(sent.error().text().empty());
  }
  backend.on("GET", "/k", Reply::status_only(503));
  auto refused = http::perform(to("GET", "/k"));
  ASSERT_TRUE(refused);  // a status is an answer here; callers decide what refuses
  EXPECT_EQ(refused->status, 503);
}

// An answer slower than the transfer limit: given up with the limit, awaited without one (and
// with keep-alive probes, which a live peer answers).
TEST_F(HttpClient, WithoutATransferLimitASlowAnswerIsAwaited) {
  Reply slow = Reply::text(200, "late");
  slow.delay = std::chrono::milliseconds(2500);
  backend.on("POST", "/slow", slow);
  http::Request limited = to("POST", "/slow", "{}");
  limited.timeouts.low_speed_time = std::chrono::seconds(1);
  auto given_up = http::perform(limited);
  ASSERT_FALSE(given_up);
  EXPECT_EQ(given_up.error().kind(), ErrorKind::transport);

  http::Request patient = to("POST", "/slow", "{}");
  patient.timeouts.low_speed_time = std::chrono::seconds(0);
  patient.timeouts.keepalive_idle = std::chrono::seconds(1);
  auto answered = http::perform(patient);
  ASSERT_TRUE(answered) << answered.error();
  EXPECT_EQ(answered->status, 200);
  EXPECT_EQ(answered->body, "late");
}

// The final answer's headers arrive with it, names as sent and values trimmed, looked up
// without regard to case.
TEST_F(HttpClient, AnswerHeadersArriveWithTheAnswer) {
  backend.on("GET", "/busy", Reply::busy(429, "120").with_header("X-Extra", "  padded  "));
  auto busy = http::perform(to("GET", "/busy"));
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->status, 429);
  EXPECT_EQ(busy->header("retry-after"), "120");
  EXPECT_EQ(busy->header("X-EXTRA"), "padded");
  EXPECT_EQ(busy->header("Location"), std::nullopt);
}

TEST(HttpRetryAfter, SecondsOrAnHttpDateAsSeenAtNow) {
  using std::chrono::seconds;
  const auto now = std::chrono::system_clock::time_point(seconds(1'800'000'000));  // Fri, 15 Jan 2027 08:00:00 GMT
  const std::pair<const char*, std::optional<seconds>> cases[] = {
      {"120", seconds(120)},
      {"0", seconds(0)},
      {"Fri, 15 Jan 2027 08:01:30 GMT", seconds(90)},
      {"Friday, 15-Jan-27 08:00:05 GMT", seconds(5)},
      {"Thu, 14 Jan 2027 08:00:00 GMT", seconds(0)},  // already past
      {"99999999999999", seconds(999'999'999)},
      {"", std::nullopt},
      {"soon", std::nullopt},
      {"-5", std::nullopt},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(http::retry_after_delay(value, now), expected) << value;
}

TEST(HttpStatus, StandardPhrasesAndUnknownCodes) {
  const std::pair<long, const char*> cases[] = {
      {200, "200 OK"},
      {400, "400 Bad Request"},
      {401, "401 Unauthorized"},
      {403, "403 Forbidden"},
      {404, "404 Not Found"},
      {500, "500 Internal Server Error"},
      {503, "503 Service Unavailable"},
      {599, "599 <unknown status code>"},
      {299, "299 <unknown status code>"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(http::status_text(code), text);
}

}  // namespace
}  // namespace vandrel
