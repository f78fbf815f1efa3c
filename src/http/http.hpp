#pragma once
// The HTTPS client: libcurl, one fresh easy handle per operation, nothing shared between calls.
//
// Every transfer gets a connect time-out and a stall guard (under 1 byte/s for a while aborts
// it), is restricted to http and https, follows no redirects (the client's default) and honours
// the proxy variables. Error texts come from curl_easy_strerror only, so they never carry a
// URL, a header or a token.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace vandrel::http {

// Call once at start-up before other threads exist (later calls do nothing). perform() also
// makes sure of it, so a test or a tool may skip it.
void init();

struct Timeouts {
  std::chrono::milliseconds connect{std::chrono::seconds(30)};
  // A transfer moving under `low_speed_bytes` per second for this long is aborted
  // (whole seconds; waiting for the status counts too).
  std::chrono::seconds low_speed_time{60};  // 0: no limit
  long low_speed_bytes = 1;
  // TCP keep-alive probes after this much silence: a peer that is gone ends the transfer even
  // when no time limit would. Nothing: the system's default (no probes).
  std::optional<std::chrono::seconds> keepalive_idle;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;                  // sent in this order
  std::optional<std::string> body;  // none: no body at all
  // Bytes the caller keeps alive for the call, sent when `body` is none: a large upload
  // goes out from where it lies instead of through a copy.
  std::span<const std::uint8_t> body_bytes{};
  Timeouts timeouts{};

  bool has_body() const { return body.has_value() || !body_bytes.empty(); }
};

struct Response {
  long status = 0;
  std::string body;
  Headers headers;  // of the final answer, names as sent, values trimmed
  // Set when the status arrived but the body could not be read in full (a cut connection,
  // a stall): the client's description. The body then holds what did arrive.
  std::optional<std::string> body_error;

  bool ok() const { return status >= 200 && status <= 299; }
  // The body, or an error when it could not be read.
  Result<std::string> text() const;
  // The body, or the empty text when it could not be read.
  std::string text_or_empty() const { return body_error ? std::string() : body; }
  // The first header of that name (case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
};

// The wait a Retry-After value asks for, seen at `now`: whole seconds, or an HTTP date (a date
// already past waits 0). Nothing when the value is neither.
std::optional<std::chrono::seconds> retry_after_delay(std::string_view value, std::chrono::system_clock::time_point now);

// Sends one request and waits for the whole answer. An error means no status was received:
// transport when the backend was never reached (no connection, no name, a time-out, closed
// before a status), bad_answer for a reply that is not HTTP, local for a request that could
// never go out.
Result<Response> perform(const Request& request);

// The standard reason phrase, or "<unknown status code>".
std::string_view reason_phrase(long status);
// "404 Not Found".
std::string status_text(long status);

}  // namespace vandrel::http
