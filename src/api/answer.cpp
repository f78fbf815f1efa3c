#include "api/answer.hpp"

#include "api/client.hpp"

namespace vandrel::api {
namespace {

Error elsewhere(long status, std::string_view what) {
  return Error(ErrorKind::transport, "Could not reach the server: " + std::string(what) + " answered in its place (" +
                                         http::status_text(status) + ")",
               status);
}

}  // namespace

Result<json> backend_answer(const http::Response& answer, Expect expect, const Clock& clock) {
  const long status = answer.status;
  if (status >= 300 && status <= 399) return fail(elsewhere(status, "a redirect of the network"));
  if (status < 200 || status > 399) {
    Error refused = api_error(status);
    if (auto value = answer.header("Retry-After")) refused.set_retry_after(http::retry_after_delay(*value, clock.now()));
    return fail(std::move(refused));
  }
  if (expect == Expect::status_only) return json();
  if (status == 204 && expect == Expect::json_or_empty) return json();
  auto text = answer.text();
  if (!text) return fail(std::move(text.error()));
  if (status == 204) return fail(ErrorKind::bad_answer, "The server sent an empty answer");
  auto value = parse_json_limited(*text);
  if (!value) return fail(elsewhere(status, "something other than the server"));
  return value;
}

Error not_saved(const Error& store_error) {
  Error e(ErrorKind::local, "Not saved: " + (store_error.reason().empty() ? store_error.text() : store_error.reason()));
  e.set_reason(store_error.reason());
  return e;
}

}  // namespace vandrel::api
