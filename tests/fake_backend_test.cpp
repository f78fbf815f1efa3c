// The fake backend itself: what the other suites rely on when they talk to it.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <fstream>

#include "support/fake_backend.hpp"

namespace vandrel::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

struct Answer {
  bool got_status = false;
  unsigned status = 0;
  std::string reason;
  std::string body;
  beast::error_code error;
};

// A bare client so these tests do not depend on the product's own HTTP code.
Answer send(const FakeBackend& backend, std::string method, std::string target, std::string body = {},
            std::vector<std::pair<std::string, std::string>> headers = {},
            std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  stream.expires_after(timeout);
  stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), backend.port()));
  bhttp::request<bhttp::string_body> req(bhttp::string_to_verb(method), target, 11);
  req.set(bhttp::field::host, "127.0.0.1");
  for (auto& [k, v] : headers) req.set(k, v);
  req.body() = std::move(body);
  req.prepare_payload();
  // Async under the hood: only async operations honour the stream's expiry.
  Answer a;
  beast::flat_buffer buf;
  bhttp::response_parser<bhttp::string_body> parser;
  bhttp::async_write(stream, req, [&](beast::error_code ec, std::size_t) {
    if (ec) {
      a.error = ec;
      return;
    }
    bhttp::async_read_header(stream, buf, parser, [&](beast::error_code ec, std::size_t) {
      if (ec) {
        a.error = ec;
        return;
      }
      a.got_status = true;
      a.status = parser.get().result_int();
      a.reason = std::string(parser.get().reason());
      bhttp::async_read(stream, buf, parser, [&](beast::error_code ec, std::size_t) {
        a.error = ec;
        a.body = parser.get().body();
      });
    });
  });
  io.run();
  return a;
}

std::vector<std::pair<std::string, std::string>> bearer(const FakeBackend& b) {
  return {{"Authorization", "Bearer " + b.seed().token}};
}

TEST(FakeBackend, ServesSeededAccountAndRecordsTheRequest) {
  FakeBackend backend;
  const auto a = send(backend, "GET", "/api/auth/me", {}, bearer(backend));
  ASSERT_TRUE(a.got_status);
  EXPECT_EQ(a.status, 200u);
  const json me = json::parse(a.body);
  EXPECT_EQ(me["user"]["email"], backend.seed().email);
  ASSERT_EQ(me["memberships"].size(), 2u);
  EXPECT_EQ(me["memberships"][0]["organizationId"], "org-1");

  const auto req = backend.wait_for_request("GET", "/api/auth/me");
  ASSERT_TRUE(req);
  EXPECT_EQ(req->header("authorization"), "Bearer " + backend.seed().token);
  EXPECT_TRUE(req->body.empty());
}

TEST(FakeBackend, RefusesOrgRoutesWithoutAKnownToken) {
  FakeBackend backend;
  EXPECT_EQ(send(backend, "GET", "/api/organizations/org-1/projects").status, 401u);
  EXPECT_EQ(send(backend, "GET", "/api/organizations/org-1/projects", {}, {{"Authorization", "Bearer nope"}}).status,
            401u);
  EXPECT_EQ(send(backend, "GET", "/api/organizations/org-9/projects", {}, bearer(backend)).status, 404u);
  const auto ok = send(backend, "GET", "/api/organizations/org-1/projects", {}, bearer(backend));
  ASSERT_EQ(ok.status, 200u);
  EXPECT_EQ(json::parse(ok.body)["data"][0]["id"], "proj-1");
  backend.set_require_auth(false);
  EXPECT_EQ(send(backend, "GET", "/api/organizations/org-1/projects").status, 200u);
}

TEST(FakeBackend, OverridesAnswerWithCustomReasonDataAndOneShots) {
  FakeBackend backend;
  backend.set_require_auth(false);
  backend.on("GET", "/x", Reply::status_only(404, "Nothing Here At All", "gone"));
  backend.once("GET", "/x", Reply::data({1, 2}));
  const auto first = send(backend, "GET", "/x?q=1");
  EXPECT_EQ(first.status, 200u);
  EXPECT_EQ(json::parse(first.body), (json{{"data", {1, 2}}}));
  const auto second = send(backend, "GET", "/x");
  EXPECT_EQ(second.status, 404u);
  EXPECT_EQ(second.reason, "Nothing Here At All");
  EXPECT_EQ(second.body, "gone");
  backend.on("*", "/y", [](const RecordedRequest& r) { return Reply::ok({{"echo", r.json_body()}}); });
  EXPECT_EQ(json::parse(send(backend, "POST", "/y", R"({"a":1})").body), (json{{"echo", {{"a", 1}}}}));
  EXPECT_EQ(backend.requests_to("GET", "/x").size(), 2u);
  EXPECT_EQ(backend.requests_to("GET", "/x")[0].query, "q=1");
}

TEST(FakeBackend, MisbehavesOnRequest) {
  FakeBackend backend;
  backend.on("GET", "/truncated", Reply::truncated(200, R"({"long":"answer"})", 5));
  backend.on("GET", "/closed", Reply::close_before_status());
  backend.on("GET", "/stalled", Reply::stall());

  const auto t = send(backend, "GET", "/truncated");
  EXPECT_TRUE(t.got_status);
  EXPECT_EQ(t.status, 200u);
  EXPECT_TRUE(t.error) << "a cut body must fail to read";

  const auto c = send(backend, "GET", "/closed");
  EXPECT_FALSE(c.got_status);
  EXPECT_TRUE(c.error);

  const auto s = send(backend, "GET", "/stalled", {}, {}, std::chrono::milliseconds(300));
  EXPECT_FALSE(s.got_status);
  EXPECT_EQ(s.error, beast::error::timeout);
  EXPECT_TRUE(backend.wait_for_request_count(3));
}

TEST(FakeBackend, PairingVerifiesOnTheSecondPoll) {
  FakeBackend backend;
  const json init = json::parse(send(backend, "POST", "/api/desktop/auth/init", R"({"deviceName":"","os":"linux"})").body);
  ASSERT_TRUE(init["state"].is_string());
  EXPECT_EQ(init["interval"], 2);
  const std::string poll = json{{"state", init["state"]}}.dump();
  EXPECT_EQ(json::parse(send(backend, "POST", "/api/desktop/auth/poll", poll).body)["status"], "pending");
  const json verified = json::parse(send(backend, "POST", "/api/desktop/auth/poll", poll).body);
  EXPECT_EQ(verified["status"], "verified");
  EXPECT_EQ(verified["deviceToken"], backend.seed().token);
  EXPECT_EQ(json::parse(send(backend, "POST", "/api/desktop/auth/poll", R"({"state":"other"})").body)["status"],
            "expired");
}

TEST(FakeBackend, UploadAddressPointsAtItsOwnStorage) {
  FakeBackend backend;
  const auto a = send(backend, "POST", "/api/organizations/org-1/screenshots/upload-url",
                      R"({"capturedAt":"t","contentType":"image/png","filename":"f.png","sessionId":"s"})",
                      bearer(backend));
  ASSERT_EQ(a.status, 200u);
  const json up = json::parse(a.body);
  const std::string url = up["uploadUrl"];
  ASSERT_TRUE(url.starts_with(backend.base_url() + "/storage/")) << url;
  const std::string target = url.substr(backend.base_url().size());
  const std::string png("\x89PNG\r\n\x1a\n\0binary", 15);
  EXPECT_EQ(send(backend, "PUT", target, png, {{"Content-Type", "image/png"}}).status, 200u);
  EXPECT_EQ(send(backend, "PUT", "/storage/org-1/../../evil.png", png).status, 403u);

  const auto objects = backend.stored_objects();
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(objects[0].key, up["storageKey"]);
  EXPECT_EQ(objects[0].bytes, png);
  std::ifstream f(objects[0].file, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), png);
  EXPECT_TRUE(objects[0].file.string().starts_with(backend.storage_dir().string()));
}

TEST(FakeBackend, SessionsAreStateful) {
  FakeBackend backend;
  const auto start = send(backend, "POST", "/api/organizations/org-1/sessions/start", R"({"projectId":"proj-1"})",
                          bearer(backend));
  const std::string id = json::parse(start.body)["data"]["id"];
  const auto stop = send(backend, "POST", "/api/organizations/org-1/sessions/" + id + "/stop", "{}", bearer(backend));
  EXPECT_EQ(json::parse(stop.body)["data"]["status"], "completed");
  EXPECT_EQ(send(backend, "POST", "/api/organizations/org-1/sessions/nope/stop", "{}", bearer(backend)).status, 404u);
}

struct WsClient {
  asio::io_context io;
  websocket::stream<beast::tcp_stream> ws{io};
  beast::error_code connect(const FakeBackend& b, const std::string& target) {
    beast::error_code ec;
    beast::get_lowest_layer(ws).expires_after(std::chrono::seconds(5));
    beast::get_lowest_layer(ws).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), b.port()), ec);
    if (ec) return ec;
    ws.handshake("127.0.0.1", target, ec);
    beast::get_lowest_layer(ws).expires_never();
    return ec;
  }
  // One frame, or the error, within the deadline.
  beast::error_code read_into(beast::flat_buffer& buf, std::chrono::milliseconds deadline = std::chrono::seconds(5)) {
    beast::error_code result;
    beast::get_lowest_layer(ws).expires_after(deadline);
    ws.async_read(buf, [&](beast::error_code ec, std::size_t) { result = ec; });
    io.restart();
    io.run();
    return result;
  }
  std::pair<bool, std::string> read() {
    beast::flat_buffer buf;
    if (read_into(buf)) return {false, "<read failed>"};
    return {ws.got_text(), beast::buffers_to_string(buf.data())};
  }
};

std::string ws_target(const FakeBackend& b) { return "/api/organizations/org-1/ws?token=" + b.seed().token; }

TEST(FakeBackend, WebSocketCarriesFramesBothWays) {
  FakeBackend backend;
  WsClient client;
  ASSERT_FALSE(client.connect(backend, ws_target(backend)));
  const auto connected = backend.wait_for_ws(WsEvent::Kind::connected);
  ASSERT_TRUE(connected);
  EXPECT_EQ(connected->data, ws_target(backend));
  EXPECT_EQ(backend.ws_open_connections(), 1);

  backend.ws_push_text(R"({"type":"session.updated","payload":{}})");
  backend.ws_push_text("not json");
  backend.ws_push_binary(std::string("\x01\x02", 2));
  EXPECT_EQ(client.read(), (std::pair<bool, std::string>{true, R"({"type":"session.updated","payload":{}})"}));
  EXPECT_EQ(client.read(), (std::pair<bool, std::string>{true, "not json"}));
  EXPECT_EQ(client.read(), (std::pair<bool, std::string>{false, std::string("\x01\x02", 2)}));

  client.ws.text(true);
  client.ws.write(asio::buffer(std::string(R"({"type":"heartbeat"})")));
  client.ws.ping("hi");
  const auto text = backend.wait_for_ws(WsEvent::Kind::text);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->data, R"({"type":"heartbeat"})");
  ASSERT_TRUE(backend.wait_for_ws(WsEvent::Kind::ping));

  // A server ping arrives as a control frame; the client's read answers it with a pong.
  std::string got_ping;
  client.ws.control_callback([&](websocket::frame_type k, beast::string_view p) {
    if (k == websocket::frame_type::ping) got_ping = std::string(p);
  });
  backend.ws_push_ping("are-you-there");
  backend.ws_push_text("after the ping");
  EXPECT_EQ(client.read().second, "after the ping");
  EXPECT_EQ(got_ping, "are-you-there");
  const auto pong = backend.wait_for_ws(WsEvent::Kind::pong);
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->data, "are-you-there");

  backend.ws_close(4001, "bye");
  beast::flat_buffer buf;
  EXPECT_EQ(client.read_into(buf), websocket::error::closed);
  EXPECT_EQ(client.ws.reason().code, 4001);
  ASSERT_TRUE(backend.wait_for_ws(WsEvent::Kind::disconnected));
  EXPECT_EQ(backend.ws_open_connections(), 0);
}

TEST(FakeBackend, WebSocketRecordsTheClientsClose) {
  FakeBackend backend;
  WsClient client;
  ASSERT_FALSE(client.connect(backend, ws_target(backend)));
  client.ws.close(websocket::close_code::normal);
  const auto close = backend.wait_for_ws(WsEvent::Kind::close);
  ASSERT_TRUE(close);
  EXPECT_EQ(close->close_code, 1000);
  EXPECT_TRUE(backend.wait_for_ws(WsEvent::Kind::disconnected));
}

TEST(FakeBackend, WebSocketUpgradeCanBeRefused) {
  FakeBackend backend;
  {
    WsClient bad_token;
    EXPECT_TRUE(bad_token.connect(backend, "/api/organizations/org-1/ws?token=wrong"));
  }
  backend.set_ws_mode(WsMode::refuse, 503);
  WsClient client;
  EXPECT_EQ(client.connect(backend, ws_target(backend)), websocket::error::upgrade_declined);
  EXPECT_EQ(backend.requests_to("GET", "/api/organizations/org-1/ws").size(), 2u);
  EXPECT_TRUE(backend.ws_events().empty());
}

TEST(FakeBackend, WebSocketAcceptThenCloseAndSilent) {
  FakeBackend backend;
  backend.set_ws_mode(WsMode::accept_and_close);
  {
    WsClient client;
    ASSERT_FALSE(client.connect(backend, ws_target(backend)));
    beast::flat_buffer buf;
    EXPECT_EQ(client.read_into(buf), websocket::error::closed);
  }
  backend.set_ws_mode(WsMode::accept);
  WsClient client;
  ASSERT_FALSE(client.connect(backend, ws_target(backend)));
  ASSERT_TRUE(backend.wait_for_ws(WsEvent::Kind::connected, 2));
  backend.ws_go_silent();
  backend.ws_push_text("dropped while silent");
  // A silent server neither answers pings nor sends: the read times out, the socket stays.
  client.ws.ping("x");
  beast::flat_buffer buf;
  EXPECT_EQ(client.read_into(buf, std::chrono::milliseconds(300)), beast::error::timeout);
  EXPECT_FALSE(backend.wait_for_ws(WsEvent::Kind::ping, 1, std::chrono::milliseconds(50)));
}

TEST(FakeBackend, ShutsDownWithOpenAndStalledConnections) {
  auto backend = std::make_unique<FakeBackend>();
  backend->on("GET", "/stalled", Reply::stall());
  WsClient client;
  ASSERT_FALSE(client.connect(*backend, ws_target(*backend)));
  asio::io_context io;
  tcp::socket raw(io);
  raw.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), backend->port()));
  asio::write(raw, asio::buffer(std::string("GET /stalled HTTP/1.1\r\nHost: x\r\n\r\n")));
  ASSERT_TRUE(backend->wait_for_request("GET", "/stalled"));
  const auto dir = backend->storage_dir();
  backend.reset();  // must return
  EXPECT_FALSE(std::filesystem::exists(dir));
  char c;
  beast::error_code ec;
  raw.read_some(asio::buffer(&c, 1), ec);
  EXPECT_TRUE(ec);
}

}  // namespace
}  // namespace vandrel::testing
