#pragma once
// Errors travel as values. An error is its English text (every caller that shows or logs it
// reads it as a string), and it carries the kind of failure for the callers that act on it.
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <utility>

namespace vandrel {

enum class ErrorKind {
  local,       // failed here: no sign-in, the store, a file, a request that could never go out
  transport,   // never reached the backend: no connection, no name, a time-out, closed before a status
  refused,     // the backend answered with a status outside 200-299
  bad_answer,  // a status arrived but the answer is unusable, or the reply was not HTTP
};

struct Error : std::string {
  Error() = default;
  // Plain texts are local failures, the most common kind. Implicit, so that a result with a
  // bare text converts to one with an error.
  Error(std::string text) : std::string(std::move(text)) {}  // NOLINT(google-explicit-constructor)
  Error(ErrorKind k, std::string text, long http_status = 0)
      : std::string(std::move(text)), kind(k), status(http_status) {}

  const std::string& text() const { return *this; }
  // A queue must not spend its retries while the machine is offline.
  bool reached_backend() const { return kind != ErrorKind::transport; }

  ErrorKind kind = ErrorKind::local;
  long status = 0;  // refused, or transport when something other than the backend answered
  // Why in a few words for people, when the failing layer knows ("the disk is full").
  std::string reason;
  // The backend asked for this pause before the next try (Retry-After).
  std::optional<std::chrono::seconds> retry_after;
};

template <class T>
using Result = std::expected<T, Error>;

using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string text) { return std::unexpected<Error>(Error(std::move(text))); }
inline std::unexpected<Error> fail(Error error) { return std::unexpected<Error>(std::move(error)); }
inline std::unexpected<Error> fail(ErrorKind kind, std::string text, long status = 0) {
  return std::unexpected<Error>(Error(kind, std::move(text), status));
}

}  // namespace vandrel
