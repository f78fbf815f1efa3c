#pragma once
// Errors travel as values. An error carries the kind of failure for the code that acts on it
// and an English text for the people who see it; only showing or logging reads the text.
#include <fmt/format.h>

#include <chrono>
#include <expected>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vandrel {

enum class ErrorKind {
  local,       // failed here: no sign-in, the store, a file, a request that could never go out
  transport,   // never reached the backend: no connection, no name, a time-out, closed before a status
  refused,     // the backend answered with a status outside 200-299
  bad_answer,  // a status arrived but the answer is unusable, or the reply was not HTTP
};

class Error {
 public:
  Error() = default;
  // Plain texts are local failures, the most common kind. Implicit, so that a result with a
  // bare text converts to one with an error.
  Error(std::string text) : text_(std::move(text)) {}  // NOLINT(google-explicit-constructor)
  Error(const char* text) : text_(text) {}              // NOLINT(google-explicit-constructor)
  Error(ErrorKind kind, std::string text, long http_status = 0)
      : text_(std::move(text)), kind_(kind), status_(http_status) {}

  ErrorKind kind() const { return kind_; }
  // The status that came: refused, or transport when something other than the backend answered.
  long status() const { return status_; }
  const std::string& text() const { return text_; }
  // Why in a few words for people, when the failing layer knows ("the disk is full").
  const std::string& reason() const { return reason_; }
  // The backend asked for this pause before the next try (Retry-After).
  std::optional<std::chrono::seconds> retry_after() const { return retry_after_; }

  void set_reason(std::string reason) { reason_ = std::move(reason); }
  void set_retry_after(std::optional<std::chrono::seconds> wait) { retry_after_ = wait; }

  // The same failure told from one layer up: "<context>: <text>", everything else kept, so a
  // caller that adds words never turns a refusal or an outage into a local failure.
  Error with_context(std::string_view context) const {
    Error e = *this;
    e.text_ = std::string(context) + ": " + text_;
    return e;
  }

  // A queue must not spend its retries while the machine is offline.
  bool reached_backend() const { return kind_ != ErrorKind::transport; }

  friend bool operator==(const Error& a, const Error& b) { return a.kind_ == b.kind_ && a.text_ == b.text_; }
  // A text alone says nothing of the kind: compare text() to it.
  friend bool operator==(const Error&, const char*) = delete;
  friend bool operator==(const Error&, const std::string&) = delete;
  friend bool operator==(const Error&, std::string_view) = delete;

 private:
  std::string text_;
  ErrorKind kind_ = ErrorKind::local;
  long status_ = 0;
  std::string reason_;
  std::optional<std::chrono::seconds> retry_after_;
};

// Shown as its text (test output, streams).
std::ostream& operator<<(std::ostream& out, const Error& error);

template <class T>
using Result = std::expected<T, Error>;

using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string text) { return std::unexpected<Error>(Error(std::move(text))); }
inline std::unexpected<Error> fail(const char* text) { return std::unexpected<Error>(Error(text)); }
inline std::unexpected<Error> fail(Error error) { return std::unexpected<Error>(std::move(error)); }
inline std::unexpected<Error> fail(ErrorKind kind, std::string text, long status = 0) {
  return std::unexpected<Error>(Error(kind, std::move(text), status));
}

}  // namespace vandrel

// Logged as its text.
template <>
struct fmt::formatter<vandrel::Error> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(const vandrel::Error& error, Context& ctx) const {
    return fmt::formatter<std::string_view>::format(std::string_view(error.text()), ctx);
  }
};
