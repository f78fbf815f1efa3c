#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/log.hpp"
#include "realtime/realtime.hpp"
#include "support/log_capture.hpp"
#include "support/manual_clock.hpp"
#include "support/recording_app.hpp"

// The secure channel against a small TLS WebSocket server with a certificate authority made
// for the test, trusted only through the loop's extra-CA option.
namespace vandrel::realtime {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr auto kDeadline = 10s;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

std::string to_pem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

std::string to_pem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  ASSERT_NE(ext, nullptr);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

Cert make_cert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key, const char* san, long serial) {
  Cert cert(X509_new());
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  if (san) {
    add_ext(cert.get(), signer, NID_subject_alt_name, san);
  } else {
    add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  }
  X509_sign(cert.get(), issuer_key, EVP_sha256());
  return cert;
}

struct TestPki {
  std::string ca_pem;
  std::string leaf_pem;
  std::string leaf_key_pem;
};

TestPki make_pki(const char* san) {
  Key ca_key(EVP_EC_gen("P-256"));
  Key leaf_key(EVP_EC_gen("P-256"));
  Cert ca = make_cert(ca_key.get(), "Realtime Test CA", nullptr, ca_key.get(), nullptr, 1);
  Cert leaf = make_cert(leaf_key.get(), "realtime test server", ca.get(), ca_key.get(), san, 2);
  return {to_pem(ca.get()), to_pem(leaf.get()), to_pem(leaf_key.get())};
}

// Accepts TLS WebSocket connections on 127.0.0.1, greets each with one text message and
// records what the client writes.
class TlsWsServer {
 public:
  explicit TlsWsServer(const TestPki& pki) : tls_(ssl::context::tls_server), acceptor_(io_) {
    tls_.use_certificate_chain(asio::buffer(pki.leaf_pem));
    tls_.use_private_key(asio::buffer(pki.leaf_key_pem), ssl::context::pem);
    const tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
    acceptor_.open(ep.protocol());
    acceptor_.bind(ep);
    acceptor_.listen();
    asio::co_spawn(io_, accept_loop(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~TlsWsServer() {
    io_.stop();
    thread_.join();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

  bool wait_for_texts(std::size_t n) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, kDeadline, [&] { return texts_.size() >= n; });
  }
  bool wait_for_tls_failures(int n) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, kDeadline, [&] { return tls_failures_ >= n; });
  }
  std::vector<std::string> texts() {
    std::lock_guard lock(mutex_);
    return texts_;
  }
  std::vector<std::string> targets() {
    std::lock_guard lock(mutex_);
    return targets_;
  }

 private:
  asio::awaitable<void> accept_loop() {
    while (true) {
      auto [ec, socket] = co_await acceptor_.async_accept(kTuple);
      if (ec) co_return;
      asio::co_spawn(io_, serve(std::move(socket)), asio::detached);
    }
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    websocket::stream<ssl::stream<beast::tcp_stream>> ws(beast::tcp_stream(std::move(socket)), tls_);
    auto [hec] = co_await ws.next_layer().async_handshake(ssl::stream_base::server, kTuple);
    if (hec) {
      note([&] { ++tls_failures_; });
      co_return;
    }
    std::string target;
    beast::flat_buffer buffer;
    websocket::request_type req;
    auto [rec, n] = co_await beast::http::async_read(ws.next_layer(), buffer, req, kTuple);
    (void)n;
    if (rec) co_return;
    target = std::string(req.target());
    auto [aec] = co_await ws.async_accept(req, kTuple);
    if (aec) co_return;
    note([&] { targets_.push_back(target); });
    ws.text(true);
    const std::string hello = R"({"payload":{"secure":true},"type":"hello"})";
    co_await ws.async_write(asio::buffer(hello), kTuple);
    while (true) {
      beast::flat_buffer in;
      auto [ec, m] = co_await ws.async_read(in, kTuple);
      (void)m;
      if (ec) co_return;
      note([&] { texts_.push_back(beast::buffers_to_string(in.data())); });
    }
  }

  template <class F>
  void note(F&& f) {
    {
      std::lock_guard lock(mutex_);
      f();
    }
    cv_.notify_all();
  }

  asio::io_context io_;
  ssl::context tls_;
  tcp::acceptor acceptor_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> texts_;
  std::vector<std::string> targets_;
  int tls_failures_ = 0;
};

class RealtimeTls : public ::testing::Test {
 protected:
  void start(const std::string& host, const TestPki& pki, std::uint16_t port, bool trust) {
    LoopOptions options;
    clock.pace_timers(5ms);
    if (trust) options.extra_ca_pem = pki.ca_pem;
    realtime::start(slot, app, "https://" + host + ":" + std::to_string(port), "org-1", "tls-token",
                    std::move(options), clock);
  }
  std::shared_ptr<RealtimeClient> client() {
    std::lock_guard lock(slot->mutex);
    return slot->client;
  }

  testing::LogCapture logs{"vandrel_lib::realtime=info"};
  // Its back-off waits pass at once but for a moment's timer; the app's runtime, torn down
  // first, holds the loops that use it.
  testing::ManualClock clock;
  testing::RecordingApp app;
  std::shared_ptr<RealtimeSlot> slot = std::make_shared<RealtimeSlot>();
};

TEST_F(RealtimeTls, TrustedServerCarriesMessagesBothWays) {
  const TestPki pki = make_pki("DNS:localhost,IP:127.0.0.1");
  TlsWsServer server(pki);
  start("127.0.0.1", pki, server.port(), true);
  ASSERT_TRUE(app.wait_for_events([](const auto& e) { return !e.empty(); }, kDeadline));
  EXPECT_EQ(app.payloads("realtime").at(0), json::parse(R"({"type":"hello","payload":{"secure":true}})"));
  EXPECT_EQ(server.targets().at(0), "/api/organizations/org-1/ws?token=tls-token");
  const auto connecting = logs.wait_for("realtime: connecting to ", kDeadline);
  ASSERT_TRUE(connecting);
  EXPECT_THAT(*connecting, HasSubstr("realtime: connecting to wss://127.0.0.1:" + std::to_string(server.port()) +
                                     "/api/organizations/org-1/ws?token=***\n"));

  ASSERT_TRUE(client()->send(json{{"type", "heartbeat"}}));
  ASSERT_TRUE(server.wait_for_texts(1));
  EXPECT_EQ(server.texts().at(0), R"({"type":"heartbeat"})");
}

TEST_F(RealtimeTls, HostNameIsMatchedAgainstTheCertificate) {
  const TestPki pki = make_pki("DNS:localhost");
  TlsWsServer server(pki);
  start("localhost", pki, server.port(), true);
  ASSERT_TRUE(app.wait_for_events([](const auto& e) { return !e.empty(); }, kDeadline));
  EXPECT_EQ(server.targets().size(), 1u);
}

TEST_F(RealtimeTls, CertificateForAnotherHostIsAConnectFailure) {
  const TestPki pki = make_pki("DNS:other.example");
  TlsWsServer server(pki);
  start("127.0.0.1", pki, server.port(), true);
  const auto failed = logs.wait_for("realtime: connect failed: ", kDeadline);
  ASSERT_TRUE(failed);
  EXPECT_THAT(*failed, HasSubstr("certificate verify failed"));
  EXPECT_THAT(*failed, HasSubstr("retrying in 1000ms"));
  ASSERT_TRUE(server.wait_for_tls_failures(1));
  EXPECT_TRUE(server.targets().empty());
  EXPECT_TRUE(app.events().empty());
}

TEST_F(RealtimeTls, UnknownAuthorityIsAConnectFailure) {
  const TestPki pki = make_pki("DNS:localhost,IP:127.0.0.1");
  TlsWsServer server(pki);
  start("127.0.0.1", pki, server.port(), false);  // only the system store
  const auto failed = logs.wait_for("realtime: connect failed: ", kDeadline);
  ASSERT_TRUE(failed);
  EXPECT_THAT(*failed, HasSubstr("certificate verify failed"));
  ASSERT_TRUE(server.wait_for_tls_failures(1));
  EXPECT_TRUE(server.targets().empty());
}

}  // namespace
}  // namespace vandrel::realtime
