#include "http/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

#include "core/log.hpp"

namespace vandrel::http {

namespace {

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

std::string error_text(CURLcode code) { return curl_easy_strerror(code); }

// Failures before any status: the network's (worth trying again unchanged), a reply that is
// not HTTP, or our own request that could never go out.
ErrorKind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_SSL_CONNECT_ERROR:
      return ErrorKind::transport;
    case CURLE_WEIRD_SERVER_REPLY:
      return ErrorKind::bad_answer;
    default:
      return ErrorKind::local;
  }
}

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

// Keeps the headers of the last answer only: a proxy's or an interim answer's come first.
std::size_t append_header(char* data, std::size_t size, std::size_t count, void* target) {
  auto* headers = static_cast<Headers*>(target);
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    headers->clear();
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos && colon > 0) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    headers->emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return size * count;
}

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

bool has_line_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

bool names_header(const Headers& headers, std::string_view name) {
  for (const auto& [k, v] : headers)
    if (same_name(k, name)) return true;
  return false;
}

// Header list in the caller's order. A value with a line break would smuggle extra headers
// into the request, so such a request is refused.
Result<Slist> build_headers(const Request& r) {
  curl_slist* list = nullptr;
  auto add = [&](const std::string& line) -> bool {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (!next) return false;
    list = next;
    return true;
  };
  Slist owner;
  for (const auto& [name, value] : r.headers) {
    if (has_line_break(name) || has_line_break(value)) {
      owner.reset(list);
      return fail(error_text(CURLE_BAD_FUNCTION_ARGUMENT));
    }
    if (!add(name + ": " + value)) {
      owner.reset(list);
      return fail(error_text(CURLE_OUT_OF_MEMORY));
    }
  }
  // No "Expect: 100-continue" round trip, and no form content type curl would invent.
  bool ok = add("Expect:");
  if (r.has_body() && !names_header(r.headers, "Content-Type")) ok = ok && add("Content-Type:");
  owner.reset(list);
  if (!ok) return fail(error_text(CURLE_OUT_OF_MEMORY));
  return owner;
}

CURLcode set_method(CURL* h, const Request& r) {
  CURLcode rc = CURLE_OK;
  auto set = [&](CURLoption opt, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(h, opt, value);
  };
  if (r.method == "GET" && !r.has_body()) {
    set(CURLOPT_HTTPGET, 1L);
    return rc;
  }
  if (r.method == "HEAD") {
    set(CURLOPT_NOBODY, 1L);
    return rc;
  }
  if (r.method == "POST" || r.has_body()) {
    static const std::string kEmpty;
    // curl keeps this pointer until the transfer ends: it must point into the request itself
    // (or into the bytes its caller keeps).
    if (!r.body && !r.body_bytes.empty()) {
      set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body_bytes.size()));
      set(CURLOPT_POSTFIELDS, reinterpret_cast<const char*>(r.body_bytes.data()));
    } else {
      const std::string& body = r.body ? *r.body : kEmpty;
      set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      set(CURLOPT_POSTFIELDS, body.c_str());
    }
  }
  if (r.method != "POST") set(CURLOPT_CUSTOMREQUEST, r.method.c_str());
  return rc;
}

CURLcode configure(CURL* h, const Request& r, curl_slist* headers, Response* response) {
  CURLcode rc = CURLE_OK;
  auto set = [&](CURLoption opt, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(h, opt, value);
  };
  set(CURLOPT_URL, r.url.c_str());
  set(CURLOPT_NOSIGNAL, 1L);
  // A backend-issued address must not reach file:// or any other scheme.
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(r.timeouts.connect.count()));
  set(CURLOPT_LOW_SPEED_LIMIT, r.timeouts.low_speed_bytes);
  set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(r.timeouts.low_speed_time.count()));
  if (r.timeouts.keepalive_idle) {
    set(CURLOPT_TCP_KEEPALIVE, 1L);
    set(CURLOPT_TCP_KEEPIDLE, static_cast<long>(r.timeouts.keepalive_idle->count()));
    // Nine unanswered probes end it: about four times the idle time after the last byte.
    set(CURLOPT_TCP_KEEPINTVL, std::max(1L, static_cast<long>(r.timeouts.keepalive_idle->count()) / 3));
  }
  set(CURLOPT_HTTPHEADER, headers);
  set(CURLOPT_WRITEFUNCTION, &append_body);
  set(CURLOPT_WRITEDATA, &response->body);
  set(CURLOPT_HEADERFUNCTION, &append_header);
  set(CURLOPT_HEADERDATA, &response->headers);
  if (rc != CURLE_OK) return rc;
  return set_method(h, r);
}

}  // namespace

// Set up on the first request rather than at start, so a program that sends none never pays for
// libcurl's TLS set-up. libcurl built thread-safe allows this while other threads run.
void init() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) log::warn(log::kLib, "libcurl initialisation was refused");
  });
}

Result<std::string> Response::text() const {
  if (body_error) return fail(ErrorKind::bad_answer, *body_error);
  return body;
}

std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (same_name(k, name)) return v;
  return std::nullopt;
}

std::optional<std::chrono::seconds> retry_after_delay(std::string_view value, std::chrono::system_clock::time_point now) {
  if (value.empty()) return std::nullopt;
  if (value.find_first_not_of("0123456789") == std::string_view::npos) {
    if (value.size() > 9) return std::chrono::seconds(999'999'999);  // far enough: the age limit ends it first
    return std::chrono::seconds(std::stoll(std::string(value)));
  }
  const std::string text(value);
  const time_t at = curl_getdate(text.c_str(), nullptr);
  if (at == -1) return std::nullopt;
  const auto wait = std::chrono::system_clock::from_time_t(at) - now;
  return std::max(std::chrono::seconds(0), std::chrono::ceil<std::chrono::seconds>(wait));
}

Result<Response> perform(const Request& request) {
  init();
  Easy handle(curl_easy_init());
  if (!handle) return fail(ErrorKind::local, error_text(CURLE_FAILED_INIT));
  auto headers = build_headers(request);
  if (!headers) return fail(ErrorKind::local, headers.error().text());

  Response response;
  if (const CURLcode rc = configure(handle.get(), request, headers->get(), &response); rc != CURLE_OK)
    return fail(ErrorKind::local, error_text(rc));

  const CURLcode rc = curl_easy_perform(handle.get());
  curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &response.status);
  if (response.status == 0) {
    const CURLcode code = rc == CURLE_OK ? CURLE_WEIRD_SERVER_REPLY : rc;
    return fail(kind_of(code), error_text(code));
  }
  if (rc != CURLE_OK) response.body_error = error_text(rc);
  return response;
}

}  // namespace vandrel::http
