#pragma once
// Whether an answer came from the backend, and what it says: the one reading of an answer that
// the request helpers, the capture upload, the replays and the activity upload share.
//
// Only a status from 200 to 299 whose body is what the request expects is the backend's
// answer. A redirect, or a 2xx whose body is not JSON (a hotel's sign-in page, a proxy's),
// came from something in between: the request did not reach the backend, and the error says
// so as a transport failure (with the status that came), to be queued or kept like one.
#include <optional>

#include "core/json.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "http/http.hpp"

namespace vandrel::api {

enum class Expect {
  json,           // a JSON body (the API's answers)
  json_or_empty,  // the same, or 204 No Content (a replayed request)
  status_only,    // the body is not read (the object storage's PUT)
};

// The answer's JSON (null when the body is not read, or for a 204 where allowed), or:
//   - transport: something other than the backend answered (3xx, or a 2xx that is not JSON);
//   - refused with the status: 400 and above ("API error: 503 Service Unavailable"), with the
//     Retry-After wait when the answer names one;
//   - bad_answer: a 2xx whose body was cut short, or a 204 where JSON was expected.
// The clock reads an HTTP-date Retry-After.
Result<json> backend_answer(const http::Response& answer, Expect expect, const Clock& clock = system_clock());

// A request that could not be kept in the offline queue: "Not saved: " and why.
Error not_saved(const Error& store_error);

}  // namespace vandrel::api
