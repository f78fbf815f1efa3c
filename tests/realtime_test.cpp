#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffers_iterator.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <thread>

#include "core/log.hpp"
#include "realtime/realtime.hpp"
#include "support/fake_backend.hpp"
#include "support/log_capture.hpp"
#include "support/manual_clock.hpp"
#include "support/recording_app.hpp"

namespace vandrel::realtime {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::FakeBackend;
using testing::WsEvent;
using testing::WsMode;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr auto kDeadline = 10s;

// The loop's clock: each back-off wait is recorded and moves the clock on, and its timer runs
// only a moment, so a test sees the whole schedule without waiting through it.
class RecordingSleeper final {
 public:
  RecordingSleeper() { clock.pace_timers(2ms); }
  std::vector<std::uint64_t> waits() const { return in_ms(clock.waits()); }
  bool wait_for(std::size_t count) const {
    return wait_until([&](const std::vector<std::uint64_t>& w) { return w.size() >= count; });
  }
  bool wait_until(const std::function<bool(const std::vector<std::uint64_t>&)>& pred) const {
    return clock.await_waits([&](const auto& w) { return pred(in_ms(w)); }, kDeadline);
  }

  testing::ManualClock clock;

 private:
  static std::vector<std::uint64_t> in_ms(const std::vector<std::chrono::milliseconds>& waits) {
    std::vector<std::uint64_t> out;
    for (auto w : waits) out.push_back(static_cast<std::uint64_t>(w.count()));
    return out;
  }
};

class RealtimeLoop : public ::testing::Test {
 protected:
  void start(LoopOptions options = {}) { start_with(backend.base_url(), org(), token(), std::move(options)); }
  void start_with(std::string base, std::string org_id, std::string tok, LoopOptions options = {}) {
    realtime::start(slot, app, std::move(base), std::move(org_id), std::move(tok), std::move(options),
                    sleeper->clock);
  }
  std::shared_ptr<RealtimeClient> client() {
    std::lock_guard lock(slot->mutex);
    return slot->client;
  }
  std::string org() const { return backend.seed().workspaces.at(0).id; }
  std::string token() const { return backend.seed().token; }
  std::optional<WsEvent> wait_ws(WsEvent::Kind kind, std::size_t k = 1) const {
    return backend.wait_for_ws(kind, k, kDeadline);
  }
  std::vector<WsEvent> ws_of(WsEvent::Kind kind) const {
    std::vector<WsEvent> out;
    for (auto& e : backend.ws_events()) {
      if (e.kind == kind) out.push_back(e);
    }
    return out;
  }
  void expect_no_token_in_logs(const std::string& secret) {
    for (const auto& m : messages()) EXPECT_THAT(m, Not(HasSubstr(secret)));
  }
  // The realtime records' messages, as written; a message starts right after the record's head.
  std::vector<std::string> messages() const { return logs.messages(log::kRealtime); }
  static std::string head(std::string_view prefix) { return std::string(log::kRealtime) + "] " + std::string(prefix); }
  std::size_t logged(std::string_view prefix) const { return logs.count(head(prefix)); }
  bool wait_logged(std::string_view prefix, std::size_t n = 1) const {
    return logs.wait_for_count(head(prefix), n, kDeadline);
  }

  testing::LogCapture logs{"vandrel_lib::realtime=info"};
  FakeBackend backend;
  // Before the app: its runtime, torn down first, holds the loops that wait on this clock.
  std::shared_ptr<RecordingSleeper> sleeper = std::make_shared<RecordingSleeper>();
  testing::RecordingApp app;
  std::shared_ptr<RealtimeSlot> slot = std::make_shared<RealtimeSlot>();
};

TEST_F(RealtimeLoop, UpgradesOnTheOrganisationPathWithTheTokenQueryOnly) {
  const std::string secret = "s3cret tok+en/x";
  backend.add_token(secret);
  start_with(backend.base_url() + "/ignored/prefix?keep=no", org(), secret);
  const auto connected = wait_ws(WsEvent::Kind::connected);
  ASSERT_TRUE(connected);
  const std::string path = "/api/organizations/" + org() + "/ws";
  EXPECT_EQ(connected->data, path + "?token=s3cret+tok%2Ben%2Fx");

  const auto upgrade = backend.wait_for_request("GET", path, kDeadline);
  ASSERT_TRUE(upgrade);
  EXPECT_EQ(upgrade->query, "token=s3cret+tok%2Ben%2Fx");
  EXPECT_FALSE(upgrade->has_header("Authorization"));
  EXPECT_EQ(upgrade->header("Host"), "127.0.0.1:" + std::to_string(backend.port()));

  ASSERT_TRUE(wait_logged("realtime: connecting to "));
  EXPECT_EQ(messages().front(),
            "realtime: connecting to ws://127.0.0.1:" + std::to_string(backend.port()) + path + "?token=***");
  expect_no_token_in_logs("s3cret");
}

TEST_F(RealtimeLoop, RefusedUpgradesBackOffDoublingToThirtySecondsAndResetOnSuccess) {
  backend.set_ws_mode(WsMode::refuse, 401);
  start();
  ASSERT_TRUE(sleeper->wait_for(8));
  const std::vector<std::uint64_t> schedule{1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000};
  auto waits = sleeper->waits();
  EXPECT_EQ(std::vector<std::uint64_t>(waits.begin(), waits.begin() + 8), schedule);

  // Each refusal is one warning naming the wait; none shows the token.
  ASSERT_TRUE(wait_logged("realtime: connect failed: ", 8));
  std::vector<std::string> failures;
  for (const auto& m : messages()) {
    if (m.starts_with("realtime: connect failed: ")) failures.push_back(m);
  }
  EXPECT_THAT(failures[0], EndsWith(" \xE2\x80\x94 retrying in 1000ms"));
  EXPECT_THAT(failures[5], EndsWith(" \xE2\x80\x94 retrying in 30000ms"));
  expect_no_token_in_logs(token());

  // A successful upgrade that the server then closes starts the schedule over.
  backend.set_ws_mode(WsMode::accept_and_close);
  ASSERT_TRUE(wait_logged("realtime: server closed"));
  ASSERT_TRUE(wait_logged("realtime: reconnecting in 1000ms"));
  backend.set_ws_mode(WsMode::refuse, 401);
  // The first wait after the connection is 1000, then the doubling runs again.
  ASSERT_TRUE(sleeper->wait_until([](const auto& w) { return std::find(w.begin() + 8, w.end(), 4000u) != w.end(); }));
  waits = sleeper->waits();
  const auto first_reset = std::find(waits.begin() + 8, waits.end(), 1000u);
  ASSERT_NE(first_reset, waits.end());
  for (auto it = waits.begin() + 8; it != first_reset; ++it) EXPECT_EQ(*it, 30000u);
  // The server may have been reached several times before it refused again: 1000 each time.
  auto it = first_reset;
  while (it != waits.end() && *it == 1000u) ++it;
  ASSERT_GE(waits.end() - it, 2);
  EXPECT_EQ(*it, 2000u);
  EXPECT_EQ(*(it + 1), 4000u);
}

TEST_F(RealtimeLoop, ServerThatClosesAtOnceIsRetriedAfterOneSecondEveryTime) {
  backend.set_ws_mode(WsMode::accept_and_close);
  start();
  ASSERT_TRUE(wait_ws(WsEvent::Kind::connected, 3));
  ASSERT_TRUE(wait_logged("realtime: reconnecting in ", 3));
  for (auto w : sleeper->waits()) EXPECT_EQ(w, 1000u);
  EXPECT_EQ(logged("realtime: reconnecting in 1000ms"), logged("realtime: reconnecting in "));
}

TEST_F(RealtimeLoop, HeartbeatsQueuedWhileDisconnectedGoOutInOrderAfterConnecting) {
  backend.set_ws_mode(WsMode::refuse, 503);
  start();
  auto c = client();
  ASSERT_TRUE(c);
  std::vector<std::string> sent;
  for (std::uint64_t n = 1; n <= 3; ++n) {
    activity::ActivitySnapshot s;
    s.mouse_events = n;
    s.detection_reasons = {"reason " + std::to_string(n)};
    OutMessage m = heartbeat_payload("sess-1", "active", s);
    sent.push_back(m.dump());
    EXPECT_TRUE(c->send(std::move(m)));  // queued, though nothing is connected
  }
  ASSERT_TRUE(sleeper->wait_for(2));
  EXPECT_TRUE(ws_of(WsEvent::Kind::text).empty());

  backend.set_ws_mode(WsMode::accept);
  ASSERT_TRUE(wait_ws(WsEvent::Kind::text, 3));
  const auto texts = ws_of(WsEvent::Kind::text);
  ASSERT_EQ(texts.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(texts[i].data, sent[i]);
  EXPECT_EQ(texts[0].data,
            R"({"payload":{"fakeInputDetected":false,"injectedEvents":0,"inputDetectionReasons":["reason 1"],)"
            R"("inputRiskScore":0,"keyboardEvents":0,"mouseEvents":1,"sessionId":"sess-1","status":"active"},)"
            R"("type":"heartbeat"})");
}

TEST_F(RealtimeLoop, InboundJsonReachesThePageAndEverythingElseDoesNot) {
  start();
  ASSERT_TRUE(wait_ws(WsEvent::Kind::connected));
  backend.ws_push_text("this is not json");
  backend.ws_push_binary(R"({"type":"binary"})");
  backend.ws_push_text(std::string(300, '[') + std::string(300, ']'));  // deeper than the parser allows
  backend.ws_push_text(R"({"type":"session.updated","payload":{"id":"sess-1","z":[1,2]}})");
  ASSERT_TRUE(app.wait_for_events([](const auto& events) { return !events.empty(); }, kDeadline));

  const auto payloads = app.payloads("realtime");
  ASSERT_EQ(payloads.size(), 1u);
  EXPECT_EQ(payloads[0], json::parse(R"({"type":"session.updated","payload":{"id":"sess-1","z":[1,2]}})"));
  EXPECT_EQ(app.events().size(), 1u);
  EXPECT_EQ(logged("realtime: decode in: "), 2u);
  EXPECT_EQ(backend.ws_open_connections(), 1);
}

TEST_F(RealtimeLoop, MessageThatCannotBeWrittenAsJsonIsDroppedAndTheNextGoesOut) {
  start();
  ASSERT_TRUE(wait_ws(WsEvent::Kind::connected));
  auto c = client();
  ASSERT_TRUE(c->send(json{{"note", std::string("bad \xFF byte")}}));
  ASSERT_TRUE(c->send(json{{"note", "fine"}}));
  const auto text = wait_ws(WsEvent::Kind::text);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->data, R"({"note":"fine"})");
  EXPECT_EQ(logged("realtime: encode out: "), 1u);
  EXPECT_EQ(ws_of(WsEvent::Kind::text).size(), 1u);
  EXPECT_EQ(backend.ws_open_connections(), 1);
}

TEST_F(RealtimeLoop, FailedEmitIsLoggedAndTheConnectionStays) {
  app.fail_emits(true);
  start();
  ASSERT_TRUE(wait_ws(WsEvent::Kind::connected));
  backend.ws_push_text(R"({"type":"x","payload":{}})");
  ASSERT_TRUE(wait_logged("realtime: emit failed: "));
  EXPECT_EQ(backend.ws_open_connections(), 1);
}

TEST_F(RealtimeLoop, PingIsAnsweredWithItsPayload) {
  start();
  ASSERT_TRUE(wait_ws(WsEvent::Kind::connected));
  backend.ws_push_ping("are you there");
  const auto pong = wait_ws(WsEvent::Kind::pong);
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->data, "are you there");
  // Still the same connection afterwards.
  backend.ws_push_text(R"({"after":"ping"})");
  ASSERT_TRUE(app.wait_for_events([](const auto& e) { return !e.empty(); }, kDeadline));
  EXPECT_TRUE(ws_of(WsEvent::Kind::disconnected).empty());
}

TEST_F(RealtimeLoop, DroppedTcpIsAServerCloseAndReconnects) {
  start();
  ASSERT_TRUE(wait_ws(WsEvent::Kind::connected));
  backend.ws_drop();
  ASSERT_TRUE(wait_ws(WsEvent::Kind::connected, 2));
  EXPECT_GE(logged("realtime: server closed") + logged("realtime: read error: "), 1u);
  EXPECT_EQ(sleeper->waits().front(), 1000u);
}

TEST_F(RealtimeLoop, StoppedClientFlushesItsQueueThenClosesAndTheLoopEnds) {
  start();
  ASSERT_TRUE(wait_ws(WsEvent::Kind::connected));
  auto c = client();
  const auto task = c->task();
  ASSERT_TRUE(c->send(json{{"type", "last"}}));
  c.reset();
  stop(*slot);
  EXPECT_FALSE(client());

  const auto close = wait_ws(WsEvent::Kind::close);
  ASSERT_TRUE(close);
  EXPECT_EQ(close->close_code, 0);  // no status code
  ASSERT_TRUE(task->wait_ended(kDeadline));
  const auto texts = ws_of(WsEvent::Kind::text);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].data, R"({"type":"last"})");
  stop(*slot);  // a second stop is harmless
  EXPECT_FALSE(client());
}

TEST_F(RealtimeLoop, StoppedWhileUnreachableKeepsRetryingThenDeliversAndCloses) {
  backend.set_ws_mode(WsMode::refuse, 502);
  start();
  auto c = client();
  const auto task = c->task();
  ASSERT_TRUE(c->send(json{{"n", 1}}));
  c.reset();
  stop(*slot);
  ASSERT_TRUE(sleeper->wait_for(3));
  EXPECT_FALSE(task->ended());

  backend.set_ws_mode(WsMode::accept);
  ASSERT_TRUE(task->wait_ended(kDeadline));
  const auto texts = ws_of(WsEvent::Kind::text);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].data, R"({"n":1})");
  EXPECT_TRUE(wait_ws(WsEvent::Kind::close));
}

TEST_F(RealtimeLoop, ReplacingTheClientClosesTheOldConnection) {
  start();
  ASSERT_TRUE(wait_ws(WsEvent::Kind::connected));
  const auto first_task = client()->task();
  start();
  ASSERT_TRUE(first_task->wait_ended(kDeadline));
  const auto close = wait_ws(WsEvent::Kind::close);
  ASSERT_TRUE(close);
  EXPECT_EQ(close->connection, 1);
  ASSERT_TRUE(wait_ws(WsEvent::Kind::connected, 2));
  auto second = client();
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->task()->ended());
  EXPECT_TRUE(second->send(json{{"to", "second"}}));
  const auto text = wait_ws(WsEvent::Kind::text);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->connection, 2);
}

TEST_F(RealtimeLoop, UnusableBaseEndsTheLoopAndLaterSendsFail) {
  start_with("mailto:someone@example.com", org(), token());
  auto c = client();
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->task()->wait_ended(kDeadline));
  EXPECT_FALSE(c->send(json{{"type", "heartbeat"}}));
  EXPECT_EQ(messages(), std::vector<std::string>{"realtime: bad url: invalid scheme"});
  EXPECT_TRUE(sleeper->waits().empty());
}

TEST_F(RealtimeLoop, SilentServerIsGivenUpOnAfterTheHandshakeLimit) {
  // Accepts TCP (the kernel's backlog) but never answers the upgrade.
  asio::io_context io;
  asio::ip::tcp::acceptor mute(io, {asio::ip::make_address("127.0.0.1"), 0});
  const auto port = mute.local_endpoint().port();
  LoopOptions options;
  options.handshake_timeout = 200ms;
  start_with("http://127.0.0.1:" + std::to_string(port), org(), token(), std::move(options));
  ASSERT_TRUE(wait_logged("realtime: connect failed: ", 2));
  ASSERT_TRUE(sleeper->wait_for(2));
  EXPECT_EQ(sleeper->waits().at(0), 1000u);
  EXPECT_EQ(sleeper->waits().at(1), 2000u);
}

// A server that completes the upgrade by hand and then does what the test asks of it.
class MisbehavingServer {
 public:
  using AfterUpgrade = std::function<void(asio::ip::tcp::socket&)>;
  explicit MisbehavingServer(AfterUpgrade after)
      : acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}), after_(std::move(after)) {
    thread_ = std::thread([this] { serve(); });
  }
  ~MisbehavingServer() {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    thread_.join();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  static std::string accept_key(const std::string& key) {
    const std::string text = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    unsigned char out[64];
    const int n = EVP_EncodeBlock(out, digest, SHA_DIGEST_LENGTH);
    return std::string(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
  }
  void serve() {
    boost::system::error_code ec;
    asio::ip::tcp::socket socket(io_);
    acceptor_.accept(socket, ec);
    if (ec) return;
    asio::streambuf buffer;
    asio::read_until(socket, buffer, "\r\n\r\n", ec);
    if (ec) return;
    const std::string request(asio::buffers_begin(buffer.data()), asio::buffers_end(buffer.data()));
    const auto at = request.find("Sec-WebSocket-Key: ");
    const auto end = request.find("\r\n", at);
    const std::string key = request.substr(at + 19, end - at - 19);
    const std::string reply =
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Accept: " + accept_key(key) + "\r\n\r\n";
    asio::write(socket, asio::buffer(reply), ec);
    if (!ec) after_(socket);
  }

  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  AfterUpgrade after_;
  std::thread thread_;
};

// Reads whatever comes (the close frame included) and answers nothing, until the client hangs up.
void read_until_hung_up(asio::ip::tcp::socket& socket, std::atomic<std::size_t>& received) {
  char sink[256];
  boost::system::error_code ec;
  while (!ec) received += socket.read_some(asio::buffer(sink), ec);
}

// A JSON text of exactly `bytes` bytes.
std::string json_text_of(std::size_t bytes) { return "\"" + std::string(bytes - 2, 'a') + "\""; }

TEST_F(RealtimeLoop, InboundMessageOverOneMebibyteFailsTheConnectionAndReconnectsWithBackOff) {
  constexpr std::size_t kCap = 1 << 20;
  start();
  ASSERT_TRUE(wait_ws(WsEvent::Kind::connected));
  backend.ws_push_text(json_text_of(kCap));
  ASSERT_TRUE(app.wait_for_events([](const auto& e) { return e.size() == 1; }, kDeadline));
  EXPECT_EQ(app.payloads("realtime")[0].get<std::string>().size(), kCap - 2);

  backend.ws_push_text(json_text_of(kCap + 1));
  ASSERT_TRUE(wait_logged("realtime: read error: ")) << ::testing::PrintToString(messages());
  ASSERT_TRUE(wait_ws(WsEvent::Kind::connected, 2));
  EXPECT_EQ(sleeper->waits(), std::vector<std::uint64_t>{1000});
  const auto closes = ws_of(WsEvent::Kind::close);
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0].close_code, 1009);  // message too big
  EXPECT_EQ(app.events().size(), 1u);

  // The new connection reads on as before.
  backend.ws_push_text(R"({"type":"after"})");
  ASSERT_TRUE(app.wait_for_events([](const auto& e) { return e.size() == 2; }, kDeadline));
}

// One large message leaves no buffer of its size behind once the next has been read.
TEST_F(RealtimeLoop, ReadBufferGivesBackTheMemoryOfALargeMessage) {
  start();
  ASSERT_TRUE(wait_ws(WsEvent::Kind::connected));
  backend.ws_push_text(R"({"n":1})");
  ASSERT_TRUE(app.wait_for_events([](const auto& e) { return e.size() == 1; }, kDeadline));
  const auto before = mallinfo2().uordblks;
  backend.ws_push_binary(std::string(1000 * 1000, 'b'));  // read whole, then ignored
  backend.ws_push_text(R"({"n":2})");
  ASSERT_TRUE(app.wait_for_events([](const auto& e) { return e.size() == 2; }, kDeadline));
  const auto after = mallinfo2().uordblks;
  EXPECT_LT(after, before + 400 * 1000) << "held " << (after - before) << " bytes more";
}

TEST_F(RealtimeLoop, BrokenFramingIsAReadErrorAndReconnects) {
  // A frame from a server must never be masked.
  MisbehavingServer server([](asio::ip::tcp::socket& socket) {
    const unsigned char masked_text[] = {0x81, 0x82, 1, 2, 3, 4, 'h' ^ 1, 'i' ^ 2};
    boost::system::error_code ec;
    asio::write(socket, asio::buffer(masked_text), ec);
    // The client answers with its close frame; then the server hangs up.
    char sink[256];
    socket.read_some(asio::buffer(sink), ec);
  });
  start_with("http://127.0.0.1:" + std::to_string(server.port()), org(), token());
  ASSERT_TRUE(wait_logged("realtime: read error: ")) << ::testing::PrintToString(messages());
  ASSERT_TRUE(wait_logged("realtime: reconnecting in 1000ms"));
  EXPECT_TRUE(app.events().empty());
  EXPECT_EQ(logged("realtime: server closed"), 0u);
}

TEST_F(RealtimeLoop, StoppedClientDropsAServerThatNeverAnswersItsClose) {
  std::atomic<std::size_t> received{0};
  std::atomic<bool> upgraded{false};
  MisbehavingServer server([&](asio::ip::tcp::socket& socket) {
    upgraded = true;
    read_until_hung_up(socket, received);
  });
  // The handshake limit stays at its 30 s: only the close's own limit may end the wait.
  start_with("http://127.0.0.1:" + std::to_string(server.port()), org(), token());
  const auto task = client()->task();
  ASSERT_TRUE(wait_logged("realtime: connecting to "));
  for (int i = 0; i < 1000 && !upgraded; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(upgraded);
  stop(*slot);
  ASSERT_TRUE(task->wait_ended(kDeadline));
  EXPECT_GE(received.load(), 6u);  // the masked close frame without a body is 6 bytes
  EXPECT_TRUE(sleeper->waits().empty());
}

TEST(RealtimeTeardown, ClientOutlivingItsRuntimeRefusesMessagesQuietly) {
  FakeBackend backend;
  auto slot = std::make_shared<RealtimeSlot>();
  std::shared_ptr<LoopTask> task;
  {
    testing::RecordingApp app;
    realtime::start(slot, app, backend.base_url(), backend.seed().workspaces.at(0).id, backend.seed().token);
    ASSERT_TRUE(backend.wait_for_ws(WsEvent::Kind::connected, 1, kDeadline));
    std::lock_guard lock(slot->mutex);
    task = slot->client->task();
  }
  // The runtime is gone with the loop suspended on its socket.
  EXPECT_TRUE(task->ended());
  std::lock_guard lock(slot->mutex);
  EXPECT_FALSE(slot->client->send(json{{"type", "late"}}));
  slot->client.reset();
}

TEST(HeartbeatPayload, WritesSortedKeysAndAnEmptyReasonList) {
  activity::ActivitySnapshot s{12, 34, 1, true, 75, {}};
  EXPECT_EQ(heartbeat_payload("sess-9", "active", s).dump(),
            R"({"payload":{"fakeInputDetected":true,"injectedEvents":1,"inputDetectionReasons":[],)"
            R"("inputRiskScore":75,"keyboardEvents":34,"mouseEvents":12,"sessionId":"sess-9","status":"active"},)"
            R"("type":"heartbeat"})");
  s.detection_reasons = {"b", "a"};
  EXPECT_EQ(heartbeat_payload("s", "idle", s)["payload"]["inputDetectionReasons"], json::parse(R"(["b","a"])"));
}

TEST(RealtimeSlot, StopOnAnEmptySlotDoesNothing) {
  RealtimeSlot slot;
  stop(slot);
  stop(slot);
  EXPECT_FALSE(slot.client);
}

}  // namespace
}  // namespace vandrel::realtime
