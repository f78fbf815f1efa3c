#include "support/fake_backend.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <future>
#include <iostream>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vandrel::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kBodyLimit = 256u << 20;  // screenshots of big desktops

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t start = 1;
  if (path.empty() || path[0] != '/') return parts;
  while (start <= path.size()) {
    const auto slash = path.find('/', start);
    const auto end = slash == std::string_view::npos ? path.size() : slash;
    parts.emplace_back(path.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

SeedData make_seed() {
  SeedData s;
  s.user_id = "user-1";
  s.email = "dana@example.com";
  s.name = "Dana Reyes";
  s.token = "dev-token-1";
  s.workspaces = {
      {"org-1",
       "Northwind Studio",
       {{"proj-1", "Website Redesign", {{"task-1", "Design review"}, {"task-2", "Build landing page"}}},
        {"proj-2", "Internal Tools", {{"task-3", "Time report export"}}}}},
      {"org-2", "Harbor Labs", {{"proj-3", "Mobile App", {{"task-4", "Crash triage"}, {"task-5", "Release notes"}}}}},
  };
  return s;
}

// Per-path override: one-shot replies first, then a persistent reply or handler.
struct Override {
  std::deque<Reply> once;
  std::optional<Reply> reply;
  Handler handler;
};

enum class WsCmd { text, binary, ping, close, drop };
struct WsOut {
  WsCmd cmd;
  std::string data;
  int code = 0;
};

}  // namespace

// ----- RecordedRequest ---------------------------------------------------------------------------

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return std::nullopt;
}

json RecordedRequest::json_body() const {
  auto parsed = parse_json_limited(body);
  return parsed ? *parsed : json(nullptr);
}

std::optional<std::string> RecordedRequest::query_value(std::string_view name) const {
  std::string_view q = query;
  while (!q.empty()) {
    const auto amp = q.find('&');
    const auto pair = q.substr(0, amp);
    const auto eq = pair.find('=');
    if (pair.substr(0, eq) == name) return std::string(eq == std::string_view::npos ? "" : pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    q.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

// ----- Reply factories ---------------------------------------------------------------------------

Reply Reply::json_body(unsigned status, const json& body) {
  Reply r;
  r.status = status;
  r.body = body.dump();
  return r;
}

Reply Reply::data(const json& value) { return json_body(200, json{{"data", value}}); }

Reply Reply::status_only(unsigned status, std::string reason, std::string body) {
  Reply r;
  r.status = status;
  r.reason = std::move(reason);
  r.body = std::move(body);
  return r;
}

Reply Reply::text(unsigned status, std::string body, std::string content_type) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = std::move(content_type);
  return r;
}

Reply Reply::truncated(unsigned status, std::string full_body, std::size_t sent_bytes) {
  Reply r;
  r.kind = Kind::truncate;
  r.status = status;
  r.body = std::move(full_body);
  r.sent_bytes = std::min(sent_bytes, r.body.size());
  return r;
}

Reply Reply::trickled(unsigned status, std::string full_body, std::size_t sent_bytes) {
  Reply r = truncated(status, std::move(full_body), sent_bytes);
  r.kind = Kind::trickle;
  return r;
}

Reply Reply::stall() {
  Reply r;
  r.kind = Kind::stall;
  return r;
}

Reply Reply::close_before_status() {
  Reply r;
  r.kind = Kind::close_before_status;
  return r;
}

Reply Reply::portal_page() {
  return text(200,
              "<!DOCTYPE html><html><head><title>Welcome to Guest Wi-Fi</title></head><body><form method=post "
              "action=/login><p>Accept the terms to connect.</p><button>Connect</button></form></body></html>",
              "text/html; charset=utf-8");
}

Reply Reply::redirect(std::string location, unsigned status) {
  Reply r = text(status, "<html><body><a href=\"" + location + "\">Moved</a></body></html>", "text/html");
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

Reply Reply::gateway_page(unsigned status) {
  return text(status,
              "<html><head><title>" + std::to_string(status) +
                  " Bad Gateway</title></head><body><center><h1>Bad Gateway</h1></center><hr><center>proxy</center>"
                  "</body></html>",
              "text/html");
}

Reply Reply::busy(unsigned status, std::string retry_after) {
  Reply r = json_body(status, {{"error", "Slow down"}});
  r.headers.emplace_back("Retry-After", std::move(retry_after));
  return r;
}

// ----- the server --------------------------------------------------------------------------------

struct WsConn {
  int id = 0;
  std::string token;
  websocket::stream<beast::tcp_stream> ws;
  std::deque<WsOut> out;
  asio::steady_timer wake;
  bool silent = false;
  bool done = false;
  explicit WsConn(beast::tcp_stream&& s) : ws(std::move(s)), wake(ws.get_executor()) {
    wake.expires_at(asio::steady_timer::time_point::max());
  }
};

struct FakeBackend::Impl {
  // The io_context goes last so handlers (and the coroutine frames they own) die first.
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  std::thread thread;
  FakeBackendOptions options;
  std::uint16_t port = 0;
  std::string base;
  SeedData seed = make_seed();
  std::filesystem::path storage;
  bool own_storage = false;

  // Shared with test threads: everything below under `mutex`.
  mutable std::mutex mutex;
  mutable std::condition_variable cv;
  std::vector<RecordedRequest> requests;
  std::vector<WsEvent> ws_events;
  std::map<std::pair<std::string, std::string>, Override> overrides;
  std::optional<Reply> everything;
  bool require_auth = true;
  std::set<std::string> tokens;
  WsMode ws_mode = WsMode::accept;
  unsigned ws_refuse_status = 401;
  std::map<std::string, WsMode> token_ws_modes;
  std::vector<StoredObject> objects;
  std::set<std::string> issued_keys;
  std::map<std::string, int> pairings;  // state -> polls so far
  std::map<std::string, json> sessions;  // id -> session
  std::vector<json> manual_requests;
  int next_id = 1;
  int ws_open = 0;

  // io thread only.
  std::map<int, std::weak_ptr<WsConn>> ws_conns;
  std::vector<std::weak_ptr<beast::tcp_stream>> streams;
  int next_ws_id = 1;
  bool stopping = false;

  explicit Impl(FakeBackendOptions opts) : options(std::move(opts)) {
    tokens.insert(seed.token);
    storage = options.storage_dir;
    if (storage.empty()) {
      std::random_device rd;
      storage = std::filesystem::temp_directory_path() /
                ("vandrel-fake-storage-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
      own_storage = true;
    }
    std::filesystem::create_directories(storage);

    const tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), options.port);
    acceptor.open(ep.protocol());
    acceptor.set_option(asio::socket_base::reuse_address(true));
    acceptor.bind(ep);
    acceptor.listen();
    port = acceptor.local_endpoint().port();
    base = "http://127.0.0.1:" + std::to_string(port);
    asio::co_spawn(io, accept_loop(), asio::detached);
    thread = std::thread([this] { io.run(); });
  }

  ~Impl() {
    std::promise<void> closed;
    asio::post(io, [&] {
      stopping = true;
      error_code ec;
      acceptor.close(ec);
      for (auto& w : streams)
        if (auto s = w.lock()) s->socket().close(ec);
      for (auto& [id, w] : ws_conns)
        if (auto c = w.lock()) beast::get_lowest_layer(c->ws).socket().close(ec);
      closed.set_value();
    });
    closed.get_future().wait();
    io.stop();
    thread.join();
    if (own_storage) {
      std::error_code ec;
      std::filesystem::remove_all(storage, ec);
    }
  }

  // --- recording ----------------------------------------------------------------------------

  void record(RecordedRequest r) {
    if (options.log_requests) std::cerr << r.method << ' ' << r.target << '\n';
    {
      std::lock_guard lock(mutex);
      requests.push_back(std::move(r));
    }
    cv.notify_all();
  }

  void record_ws(WsEvent e) {
    {
      std::lock_guard lock(mutex);
      if (e.kind == WsEvent::Kind::connected) ++ws_open;
      if (e.kind == WsEvent::Kind::disconnected) --ws_open;
      ws_events.push_back(std::move(e));
    }
    cv.notify_all();
  }

  template <class Pred>
  bool wait(std::chrono::milliseconds deadline, Pred pred) const {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, deadline, pred);
  }

  // The first recorded item satisfying pred, waiting up to the deadline for it.
  template <class T, class Pred>
  std::optional<T> wait_first(const std::vector<T>& items, std::chrono::milliseconds deadline, Pred pred) const {
    std::optional<T> found;
    wait(deadline, [&] {
      for (const auto& item : items)
        if (pred(item)) {
          found = item;
          return true;
        }
      return false;
    });
    return found;
  }

  // --- accepting ----------------------------------------------------------------------------

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(kTuple);
      if (ec) {
        if (stopping || ec == asio::error::operation_aborted) co_return;
        continue;
      }
      auto stream = std::make_shared<beast::tcp_stream>(std::move(socket));
      std::erase_if(streams, [](const auto& w) { return w.expired(); });
      streams.push_back(stream);
      asio::co_spawn(io, serve(stream), asio::detached);
    }
  }

  static RecordedRequest to_record(const bhttp::request<bhttp::string_body>& req) {
    RecordedRequest r;
    r.method = std::string(req.method_string());
    r.target = std::string(req.target());
    const auto q = r.target.find('?');
    r.path = r.target.substr(0, q);
    if (q != std::string::npos) r.query = r.target.substr(q + 1);
    for (const auto& f : req) r.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    r.body = req.body();
    return r;
  }

  asio::awaitable<void> serve(std::shared_ptr<beast::tcp_stream> stream) {
    beast::flat_buffer buffer;
    for (;;) {
      bhttp::request_parser<bhttp::string_body> parser;
      parser.body_limit(kBodyLimit);
      auto [ec, n] = co_await bhttp::async_read(*stream, buffer, parser, kTuple);
      if (ec) co_return;
      auto req = parser.release();
      RecordedRequest rec = to_record(req);

      if (websocket::is_upgrade(req)) {
        record(rec);
        co_await upgrade(stream, std::move(req), rec);
        co_return;
      }
      const Reply reply = choose(rec);
      record(std::move(rec));
      if (reply.delay.count() > 0) {
        asio::steady_timer t(io, reply.delay);
        co_await t.async_wait(kTuple);
      }
      switch (reply.kind) {
        case Reply::Kind::close_before_status: {
          error_code ignored;
          stream->socket().shutdown(tcp::socket::shutdown_both, ignored);
          stream->socket().close(ignored);
          co_return;
        }
        case Reply::Kind::stall: {
          // Hold the connection until the client gives up or we shut down.
          char sink[512];
          for (;;) {
            auto [rec_ec, got] = co_await stream->socket().async_read_some(asio::buffer(sink), kTuple);
            if (rec_ec) co_return;
          }
        }
        case Reply::Kind::truncate:
        case Reply::Kind::trickle: {
          const std::string head = status_head(reply, reply.body.size());
          const std::string wire = head + reply.body.substr(0, reply.sent_bytes);
          co_await asio::async_write(stream->socket(), asio::buffer(wire), kTuple);
          if (reply.kind == Reply::Kind::trickle) {
            char sink[512];
            for (;;) {
              auto [rec_ec, got] = co_await stream->socket().async_read_some(asio::buffer(sink), kTuple);
              if (rec_ec) co_return;
            }
          }
          error_code ignored;
          stream->socket().shutdown(tcp::socket::shutdown_both, ignored);
          stream->socket().close(ignored);
          co_return;
        }
        case Reply::Kind::respond: {
          const bool keep = req.keep_alive();
          std::string wire = status_head(reply, reply.body.size(), keep) + reply.body;
          auto [wec, wn] = co_await asio::async_write(stream->socket(), asio::buffer(wire), kTuple);
          if (wec || !keep) {
            error_code ignored;
            stream->socket().shutdown(tcp::socket::shutdown_send, ignored);
            co_return;
          }
          break;
        }
      }
    }
  }

  // Written by hand so a custom reason phrase and odd codes go out exactly as asked.
  static std::string status_head(const Reply& r, std::size_t length, bool keep_alive = false) {
    std::string reason = r.reason;
    if (reason.empty()) {
      const auto known = bhttp::obsolete_reason(static_cast<bhttp::status>(r.status));
      reason = known == "<unknown-status>" ? "Unknown" : std::string(known);
    }
    std::string head = "HTTP/1.1 " + std::to_string(r.status) + " " + reason + "\r\n";
    if (!r.content_type.empty() && (length > 0 || r.kind == Reply::Kind::truncate))
      head += "Content-Type: " + r.content_type + "\r\n";
    for (const auto& [k, v] : r.headers) head += k + ": " + v + "\r\n";
    head += "Content-Length: " + std::to_string(length) + "\r\n";
    head += keep_alive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    head += "\r\n";
    return head;
  }

  // --- routing ------------------------------------------------------------------------------

  Reply choose(const RecordedRequest& rec) {
    Handler handler;
    {
      std::lock_guard lock(mutex);
      if (everything) return *everything;
      for (const auto& method : {rec.method, std::string("*")}) {
        auto it = overrides.find({method, rec.path});
        if (it == overrides.end()) continue;
        auto& o = it->second;
        if (!o.once.empty()) {
          Reply r = std::move(o.once.front());
          o.once.pop_front();
          return r;
        }
        if (o.reply) return *o.reply;
        if (o.handler) {
          handler = o.handler;
          break;
        }
      }
    }
    if (handler) return handler(rec);
    if (rec.path.starts_with("/storage/")) return storage_put(rec);
    std::lock_guard lock(mutex);
    return seeded(rec);
  }

  bool authorised(const RecordedRequest& rec) const {
    if (!require_auth) return true;
    const auto h = rec.header("Authorization");
    if (!h || !h->starts_with("Bearer ")) return false;
    return tokens.contains(h->substr(7));
  }

  const SeedWorkspace* workspace(std::string_view id) const {
    for (const auto& w : seed.workspaces)
      if (w.id == id) return &w;
    return nullptr;
  }

  json user_json() const {
    const auto blank = seed.name.find(' ');
    return {{"id", seed.user_id},
            {"email", seed.email},
            {"firstName", seed.name.substr(0, blank)},
            {"lastName", blank == std::string::npos ? "" : seed.name.substr(blank + 1)},
            {"notifyOnScreenshot", true}};
  }

  std::string fresh_id(std::string_view prefix) { return std::string(prefix) + "-" + std::to_string(next_id++); }

  static Reply not_found() { return Reply::json_body(404, {{"error", "Not found"}}); }
  static Reply unauthorised() { return Reply::json_body(401, {{"error", "Unauthorized"}}); }

  // The seeded backend; called with `mutex` held.
  Reply seeded(const RecordedRequest& rec) {
    const auto& m = rec.method;
    const auto& p = rec.path;
    if (m == "POST" && p == "/api/desktop/auth/init") {
      const std::string state = fresh_id("pair");
      pairings[state] = 0;
      return Reply::ok({{"state", state}, {"authUrl", base + "/pair?state=" + state}, {"interval", 2}});
    }
    if (m == "GET" && p == "/pair")
      return Reply::text(200, "<!doctype html><title>Vandrel</title><p>Signed in. You can return to the app.</p>",
                         "text/html; charset=utf-8");
    if (m == "POST" && p == "/api/desktop/auth/poll") {
      const json body = rec.json_body();
      const std::string state = body.is_object() && body.value("state", json()).is_string() ? body["state"].get<std::string>() : "";
      auto it = pairings.find(state);
      if (it == pairings.end()) return Reply::ok({{"status", "expired"}});
      if (it->second++ == 0) return Reply::ok({{"status", "pending"}});
      return Reply::ok({{"status", "verified"}, {"deviceToken", seed.token}});
    }

    if (!authorised(rec)) return unauthorised();
    if (m == "GET" && p == "/api/auth/me") {
      json memberships = json::array();
      for (const auto& w : seed.workspaces)
        memberships.push_back({{"organizationId", w.id},
                               {"organization", {{"id", w.id}, {"name", w.name}}},
                               {"role", "member"}});
      return Reply::ok({{"user", user_json()}, {"memberships", memberships}});
    }
    if (m == "PUT" && p == "/api/auth/preferences") return Reply::data(rec.json_body());

    const auto parts = split_path(p);
    if (parts.size() < 4 || parts[0] != "api" || parts[1] != "organizations") return not_found();
    const SeedWorkspace* ws = workspace(parts[2]);
    if (!ws) return not_found();
    const std::vector<std::string> rest(parts.begin() + 3, parts.end());
    return org_route(rec, *ws, rest);
  }

  Reply org_route(const RecordedRequest& rec, const SeedWorkspace& ws, const std::vector<std::string>& r) {
    const auto& m = rec.method;
    const json body = rec.json_body();
    auto is = [&](std::string_view method, std::initializer_list<std::string_view> path) {
      return m == method && r.size() == path.size() && std::equal(path.begin(), path.end(), r.begin());
    };
    if (is("GET", {"settings"}))
      return Reply::data({{"screenshotIntervalSeconds", 720},
                          {"screenshotsEnabled", true},
                          {"dailyGoalHours", 8},
                          {"inputRiskScoreThreshold", 70},
                          {"inputSuspiciousStreak", 3},
                          {"inputImmediatePauseInjected", false}});
    if (is("GET", {"sessions", "daily-stats"})) return Reply::data({{"todayTotalSeconds", 3600}, {"sessionCount", 1}});
    if (is("GET", {"projects"})) {
      json list = json::array();
      for (std::size_t i = 0; i < ws.projects.size(); ++i)
        list.push_back({{"id", ws.projects[i].id},
                        {"name", ws.projects[i].name},
                        {"color", i == 0 ? "#3b82f6" : "#10b981"},
                        {"isDefault", i == 0}});
      return Reply::data(list);
    }
    if (m == "GET" && r.size() == 3 && r[0] == "projects" && r[2] == "tasks") {
      for (const auto& proj : ws.projects) {
        if (proj.id != r[1]) continue;
        json list = json::array();
        for (std::size_t i = 0; i < proj.tasks.size(); ++i)
          list.push_back({{"id", proj.tasks[i].id}, {"title", proj.tasks[i].name}, {"isDefault", i == 0}});
        return Reply::data(list);
      }
      return not_found();
    }
    if (is("GET", {"app-activity", "summary"}))
      return Reply::data({{"totalSeconds", 0}, {"apps", json::array()}, {"urls", json::array()}});
    if (is("GET", {"manual-time-requests"})) {
      const auto status = rec.query_value("status");
      json list = json::array();
      for (const auto& mr : manual_requests)
        if (!status || mr.value("status", "") == *status) list.push_back(mr);
      return Reply::data(list);
    }
    if (is("POST", {"manual-time-requests"})) {
      json mr = body.is_object() ? body : json::object();
      mr["id"] = fresh_id("mtr");
      mr["status"] = "pending";
      manual_requests.push_back(mr);
      return Reply::data(mr);
    }
    if (is("POST", {"sessions", "start"})) {
      const std::string id = fresh_id("sess");
      json s = {{"id", id},
                {"organizationId", ws.id},
                {"projectId", body.value("projectId", json())},
                {"taskId", body.value("taskId", json())},
                {"status", "active"},
                {"startedAt", "2026-01-05T09:00:00+00:00"},
                {"activeSeconds", 0},
                {"idleSeconds", 0}};
      sessions[id] = s;
      return Reply::data(s);
    }
    if (r.size() == 3 && r[0] == "sessions") return session_route(rec, r[1], r[2], body);
    if (is("POST", {"screenshots", "upload-url"})) {
      const std::string shot = fresh_id("shot");
      const std::string key = ws.id + "/" + shot + ".png";
      issued_keys.insert(key);
      return Reply::ok({{"uploadUrl", upload_url(key)}, {"screenshotId", shot}, {"storageKey", key}});
    }
    if (is("POST", {"screenshots", "confirm"}))
      return Reply::data({{"id", body.value("screenshotId", json())},
                          {"storageKey", body.value("storageKey", json())},
                          {"fileSizeBytes", body.value("fileSizeBytes", json())}});
    if (is("POST", {"app-activity"})) {
      const auto items = body.is_object() ? body.value("items", json::array()) : json::array();
      return Reply::data({{"accepted", items.is_array() ? items.size() : 0}});
    }
    return not_found();
  }

  Reply session_route(const RecordedRequest& rec, const std::string& id, const std::string& action, const json& body) {
    auto it = sessions.find(id);
    if (it == sessions.end()) return not_found();
    json& s = it->second;
    const auto& m = rec.method;
    if (m == "POST" && action == "stop") s["status"] = "completed";
    else if (m == "POST" && action == "pause") s["status"] = "paused";
    else if (m == "POST" && action == "resume") s["status"] = "active";
    else if (m == "POST" && action == "switch-task") {
      s["projectId"] = body.value("projectId", json());
      s["taskId"] = body.value("taskId", json());
    } else if (m == "PUT" && action == "notes") s["notes"] = body.value("notes", json());
    else if (m == "POST" && action == "discard-interval") {
      const auto from = body.value("fromUnix", json());
      const auto to = body.value("toUnix", json());
      if (from.is_number_integer() && to.is_number_integer() && to.get<long long>() > from.get<long long>())
        s["idleSeconds"] = s["idleSeconds"].get<long long>() + (to.get<long long>() - from.get<long long>());
    } else if (m == "POST" && action == "heartbeat") {
      s["activeSeconds"] = s["activeSeconds"].get<long long>() + 30;
      json answer = s;
      answer["totalSeconds"] = s["activeSeconds"].get<long long>() + s["idleSeconds"].get<long long>();
      return Reply::data(answer);
    } else
      return not_found();
    return Reply::data(s);
  }

  std::string upload_url(std::string_view key) const {
    return base + "/storage/" + std::string(key) + "?signature=sig-" + std::to_string(std::hash<std::string_view>{}(key));
  }

  // The object-storage PUT: only keys this backend issued, each saved under the storage folder.
  Reply storage_put(const RecordedRequest& rec) {
    if (rec.method != "PUT") return Reply::status_only(405);
    const std::string key = rec.path.substr(std::string_view("/storage/").size());
    {
      std::lock_guard lock(mutex);
      if (!issued_keys.contains(key)) return Reply::status_only(403);
    }
    const std::filesystem::path file = storage / key;  // issued keys are "<org>/<shot>.png"
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << rec.body;
    std::lock_guard lock(mutex);
    objects.push_back({key, rec.header("Content-Type").value_or(""), rec.body, file});
    return Reply::status_only(200);
  }

  // --- WebSocket ----------------------------------------------------------------------------

  asio::awaitable<void> upgrade(std::shared_ptr<beast::tcp_stream> stream, bhttp::request<bhttp::string_body> req,
                                const RecordedRequest& rec) {
    WsMode mode;
    unsigned refuse_status;
    bool token_ok;
    std::string conn_token;
    {
      std::lock_guard lock(mutex);
      mode = ws_mode;
      refuse_status = ws_refuse_status;
      const auto token = rec.query_value("token");
      token_ok = !require_auth || (token && tokens.contains(decode_query(*token)));
      if (token) {
        conn_token = decode_query(*token);
        if (auto it = token_ws_modes.find(conn_token); it != token_ws_modes.end()) {
          mode = it->second;
          if (mode == WsMode::refuse) refuse_status = 503;
        }
      }
    }
    if (mode == WsMode::stall) {
      // Held until the client gives up (or shutdown closes the socket).
      std::array<char, 512> sink{};
      for (;;) {
        auto [ec, n] = co_await stream->socket().async_read_some(asio::buffer(sink), kTuple);
        (void)n;
        if (ec) co_return;
      }
    }
    const auto parts = split_path(rec.path);
    const bool ws_path = parts.size() == 4 && parts[0] == "api" && parts[1] == "organizations" && parts[3] == "ws";
    if (mode == WsMode::refuse || !token_ok || !ws_path) {
      Reply r = Reply::json_body(mode == WsMode::refuse ? refuse_status : (!ws_path ? 404 : 401), {{"error", "refused"}});
      const std::string wire = status_head(r, r.body.size()) + r.body;
      co_await asio::async_write(stream->socket(), asio::buffer(wire), kTuple);
      error_code ignored;
      stream->socket().shutdown(tcp::socket::shutdown_both, ignored);
      co_return;
    }

    auto conn = std::make_shared<WsConn>(std::move(*stream));
    conn->id = next_ws_id++;
    conn->token = conn_token;
    ws_conns[conn->id] = conn;
    conn->ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    conn->ws.read_message_max(kBodyLimit);
    auto [ec] = co_await conn->ws.async_accept(req, kTuple);
    if (ec) co_return;
    record_ws({WsEvent::Kind::connected, conn->id, rec.target});

    const int id = conn->id;
    conn->ws.control_callback([this, id](websocket::frame_type kind, beast::string_view payload) {
      if (kind == websocket::frame_type::ping) record_ws({WsEvent::Kind::ping, id, std::string(payload)});
      if (kind == websocket::frame_type::pong) record_ws({WsEvent::Kind::pong, id, std::string(payload)});
    });

    if (mode == WsMode::accept_and_close) conn->out.push_back({WsCmd::close, {}, 1000});
    if (mode == WsMode::accept_silent) conn->silent = true;
    asio::co_spawn(io, ws_writer(conn), asio::detached);
    if (!conn->silent) co_await ws_reader(conn);
    else co_await wait_closed(conn);
  }

  // application/x-www-form-urlencoded value; a malformed escape stays as it is.
  static std::string decode_query(std::string_view v) {
    auto hex = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (v[i] == '+') {
        out += ' ';
      } else if (v[i] == '%' && i + 2 < v.size() && hex(v[i + 1]) >= 0 && hex(v[i + 2]) >= 0) {
        out += static_cast<char>(hex(v[i + 1]) * 16 + hex(v[i + 2]));
        i += 2;
      } else {
        out += v[i];
      }
    }
    return out;
  }

  asio::awaitable<void> ws_reader(std::shared_ptr<WsConn> conn) {
    beast::flat_buffer buf;
    for (;;) {
      auto [ec, n] = co_await conn->ws.async_read(buf, kTuple);
      if (ec) {
        if (ec == websocket::error::closed) {
          const auto& reason = conn->ws.reason();
          record_ws({WsEvent::Kind::close, conn->id, std::string(reason.reason.c_str()), static_cast<int>(reason.code)});
        }
        if (ec == asio::error::operation_aborted && conn->silent && !stopping) {
          // Went silent: keep the socket open until the peer or shutdown closes it.
          co_await wait_closed(conn);
          co_return;
        }
        break;
      }
      const auto data = beast::buffers_to_string(buf.data());
      buf.consume(buf.size());
      record_ws({conn->ws.got_text() ? WsEvent::Kind::text : WsEvent::Kind::binary, conn->id, data});
    }
    finish(conn);
  }

  // Silent connections: no websocket reads, only notice the socket going away.
  asio::awaitable<void> wait_closed(std::shared_ptr<WsConn> conn) {
    auto& sock = beast::get_lowest_layer(conn->ws).socket();
    for (;;) {
      auto [ec] = co_await sock.async_wait(tcp::socket::wait_read, kTuple);
      if (ec) break;
      // Data or EOF: peek to tell them apart, but never consume frames.
      char c;
      error_code pec;
      const auto n = sock.receive(asio::buffer(&c, 1), tcp::socket::message_peek, pec);
      if (pec || n == 0) break;
      // Unread data waits in the socket; poll slowly rather than spin.
      asio::steady_timer t(io, std::chrono::milliseconds(20));
      co_await t.async_wait(kTuple);
      if (!sock.is_open()) break;
    }
    finish(conn);
  }

  void finish(const std::shared_ptr<WsConn>& conn) {
    if (conn->done) return;
    conn->done = true;
    conn->wake.cancel();
    ws_conns.erase(conn->id);
    record_ws({WsEvent::Kind::disconnected, conn->id, {}});
  }

  asio::awaitable<void> ws_writer(std::shared_ptr<WsConn> conn) {
    while (!conn->done) {
      if (conn->out.empty()) {
        co_await conn->wake.async_wait(kTuple);
        continue;
      }
      WsOut o = std::move(conn->out.front());
      conn->out.pop_front();
      error_code ec;
      switch (o.cmd) {
        case WsCmd::text:
        case WsCmd::binary: {
          conn->ws.text(o.cmd == WsCmd::text);
          std::tie(ec, std::ignore) = co_await conn->ws.async_write(asio::buffer(o.data), kTuple);
          break;
        }
        case WsCmd::ping:
          std::tie(ec) = co_await conn->ws.async_ping(websocket::ping_data(o.data), kTuple);
          break;
        case WsCmd::close:
          std::tie(ec) = co_await conn->ws.async_close(
              websocket::close_reason(static_cast<websocket::close_code>(o.code), o.data), kTuple);
          break;
        case WsCmd::drop: {
          error_code ignored;
          beast::get_lowest_layer(conn->ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
          beast::get_lowest_layer(conn->ws).socket().close(ignored);
          co_return;
        }
      }
      if (ec) co_return;
    }
  }

  // Runs f on the io thread for each open, speaking connection (0: all of them).
  template <class F>
  void for_each_conn(int connection, F f) {
    for (auto& [id, w] : ws_conns) {
      if (connection != 0 && id != connection) continue;
      auto c = w.lock();
      if (c && !c->done && !c->silent) f(*c);
    }
  }

  void push(WsOut o, int connection) {
    asio::post(io, [this, o = std::move(o), connection] {
      for_each_conn(connection, [&](WsConn& c) {
        c.out.push_back(o);
        c.wake.cancel();
      });
    });
  }

  static void silence(WsConn& c) {
    c.silent = true;
    c.out.clear();
    error_code ignored;
    beast::get_lowest_layer(c.ws).socket().cancel(ignored);
  }

  void follow_token_mode(const std::string& token, WsMode mode) {
    asio::post(io, [this, token, mode] {
      for_each_conn(0, [&](WsConn& c) {
        if (c.token != token) return;
        if (mode == WsMode::refuse) {
          c.out.push_back({WsCmd::drop, {}});
          c.wake.cancel();
        } else if (mode == WsMode::stall || mode == WsMode::accept_silent) {
          silence(c);
        }
      });
    });
  }

  // Applied on the io thread before it returns, so no frame read after the call is answered.
  void go_silent(int connection) {
    std::promise<void> applied;
    asio::post(io, [&] {
      for_each_conn(connection, [](WsConn& c) { silence(c); });
      applied.set_value();
    });
    applied.get_future().wait();
  }
};

// ----- public face -------------------------------------------------------------------------------

FakeBackend::FakeBackend(FakeBackendOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}
FakeBackend::~FakeBackend() = default;

std::uint16_t FakeBackend::port() const { return impl_->port; }
std::string FakeBackend::base_url() const { return impl_->base; }
std::string FakeBackend::org_url(std::string_view org, std::string_view path) const {
  return impl_->base + "/api/organizations/" + std::string(org) + std::string(path);
}
const SeedData& FakeBackend::seed() const { return impl_->seed; }
const std::filesystem::path& FakeBackend::storage_dir() const { return impl_->storage; }

void FakeBackend::on(std::string method, std::string path, Reply reply) {
  std::lock_guard lock(impl_->mutex);
  auto& o = impl_->overrides[{std::move(method), std::move(path)}];
  o.reply = std::move(reply);
  o.handler = nullptr;
}

void FakeBackend::on(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(impl_->mutex);
  auto& o = impl_->overrides[{std::move(method), std::move(path)}];
  o.reply.reset();
  o.handler = std::move(handler);
}

void FakeBackend::once(std::string method, std::string path, Reply reply) {
  std::lock_guard lock(impl_->mutex);
  impl_->overrides[{std::move(method), std::move(path)}].once.push_back(std::move(reply));
}

void FakeBackend::clear_overrides() {
  std::lock_guard lock(impl_->mutex);
  impl_->overrides.clear();
}

void FakeBackend::answer_everything(std::optional<Reply> reply) {
  std::lock_guard lock(impl_->mutex);
  impl_->everything = std::move(reply);
}

void FakeBackend::set_require_auth(bool require) {
  std::lock_guard lock(impl_->mutex);
  impl_->require_auth = require;
}

void FakeBackend::add_token(std::string token) {
  std::lock_guard lock(impl_->mutex);
  impl_->tokens.insert(std::move(token));
}

std::string FakeBackend::upload_url_for(std::string_view storage_key) const {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->issued_keys.insert(std::string(storage_key));
  }
  return impl_->upload_url(storage_key);
}

std::vector<RecordedRequest> FakeBackend::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

std::size_t FakeBackend::request_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests.size();
}

std::vector<RecordedRequest> FakeBackend::requests_to(std::string_view method, std::string_view path) const {
  std::vector<RecordedRequest> out;
  std::lock_guard lock(impl_->mutex);
  for (const auto& r : impl_->requests)
    if (r.method == method && r.path == path) out.push_back(r);
  return out;
}

std::optional<RecordedRequest> FakeBackend::wait_for_request(const std::function<bool(const RecordedRequest&)>& pred,
                                                             std::chrono::milliseconds deadline) const {
  return impl_->wait_first(impl_->requests, deadline, pred);
}

std::optional<RecordedRequest> FakeBackend::wait_for_request(std::string_view method, std::string_view path,
                                                             std::chrono::milliseconds deadline) const {
  return wait_for_request([&](const RecordedRequest& r) { return r.method == method && r.path == path; }, deadline);
}

bool FakeBackend::wait_for_request_count(std::size_t n, std::chrono::milliseconds deadline) const {
  return impl_->wait(deadline, [&] { return impl_->requests.size() >= n; });
}

void FakeBackend::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  impl_->requests.clear();
}

std::vector<StoredObject> FakeBackend::stored_objects() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->objects;
}

void FakeBackend::set_ws_mode(WsMode mode, unsigned refuse_status) {
  std::lock_guard lock(impl_->mutex);
  impl_->ws_mode = mode;
  impl_->ws_refuse_status = refuse_status;
}

void FakeBackend::set_ws_mode_for_token(std::string token, std::optional<WsMode> mode) {
  {
    std::lock_guard lock(impl_->mutex);
    if (mode) impl_->token_ws_modes[token] = *mode;
    else impl_->token_ws_modes.erase(token);
  }
  if (mode) impl_->follow_token_mode(token, *mode);
}

void FakeBackend::ws_push_text(std::string text, int connection) { impl_->push({WsCmd::text, std::move(text)}, connection); }
void FakeBackend::ws_push_binary(std::string bytes, int connection) {
  impl_->push({WsCmd::binary, std::move(bytes)}, connection);
}
void FakeBackend::ws_push_ping(std::string payload, int connection) {
  impl_->push({WsCmd::ping, std::move(payload)}, connection);
}
void FakeBackend::ws_close(int code, std::string reason, int connection) {
  impl_->push({WsCmd::close, std::move(reason), code}, connection);
}
void FakeBackend::ws_go_silent(int connection) { impl_->go_silent(connection); }
void FakeBackend::ws_drop(int connection) { impl_->push({WsCmd::drop, {}}, connection); }

std::vector<WsEvent> FakeBackend::ws_events() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->ws_events;
}

int FakeBackend::ws_open_connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->ws_open;
}

std::optional<WsEvent> FakeBackend::wait_for_ws_event(const std::function<bool(const WsEvent&)>& pred,
                                                      std::chrono::milliseconds deadline) const {
  return impl_->wait_first(impl_->ws_events, deadline, pred);
}

std::optional<WsEvent> FakeBackend::wait_for_ws(WsEvent::Kind kind, std::size_t k, std::chrono::milliseconds deadline) const {
  std::optional<WsEvent> found;
  impl_->wait(deadline, [&] {
    std::size_t seen = 0;
    for (const auto& e : impl_->ws_events)
      if (e.kind == kind && ++seen == k) {
        found = e;
        return true;
      }
    return false;
  });
  return found;
}

// ----- ClosedPort --------------------------------------------------------------------------------

ClosedPort::ClosedPort() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd_);
    throw std::runtime_error("bind failed");
  }
  port_ = ntohs(addr.sin_port);
}

ClosedPort::~ClosedPort() { ::close(fd_); }

}  // namespace vandrel::testing
