#include "realtime/loop.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <openssl/ssl.h>

#include <algorithm>
#include <random>

#include "core/log.hpp"

namespace vandrel::realtime {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
namespace ssl = boost::asio::ssl;
using tcp = asio::ip::tcp;
using Executor = asio::any_io_executor;
using std::chrono::milliseconds;

constexpr std::uint64_t kFirstBackoffMs = 1000;
constexpr std::uint64_t kMaxBackoffMs = 30000;

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// Our messages are small JSON objects; a larger one fails the connection (the stream closes it
// with "message too big") instead of being read whole into memory.
constexpr std::size_t kMaxInboundMessage = std::size_t{1} << 20;
// A read buffer that grew past this for one large message gives the memory back afterwards.
constexpr std::size_t kKeptBufferBytes = 64 * 1024;

bool real_coin() {
  thread_local std::mt19937 engine{std::random_device{}()};
  return std::bernoulli_distribution(0.5)(engine);
}

// Waits until someone cancels the timer; every waker and waiter runs on the loop's strand.
asio::awaitable<void> wait_for_wake(asio::steady_timer& timer) {
  timer.expires_at(asio::steady_timer::time_point::max());
  co_await timer.async_wait(kTuple);
}

struct Inbound {
  beast::error_code ec;
  bool text = false;
  std::string data;
};

// One open connection, shared by the loop and its reader.
template <class Ws>
struct Connection {
  explicit Connection(Ws&& stream, const Executor& ex) : ws(std::move(stream)), main_wake(ex), reader_wake(ex) {}
  Ws ws;
  beast::flat_buffer buffer;
  std::optional<Inbound> inbound;  // a read result the loop has not handled yet
  bool finished = false;           // the loop is done with this connection
  asio::steady_timer main_wake;
  asio::steady_timer reader_wake;
};

// Reads one message at a time and hands it to the loop; reads nothing more until the loop
// has handled it, so inbound frames wait in the socket rather than in memory.
template <class Ws>
asio::awaitable<void> read_messages(std::shared_ptr<Connection<Ws>> c) {
  while (!c->finished) {
    c->buffer.clear();
    if (c->buffer.capacity() > kKeptBufferBytes) c->buffer.shrink_to_fit();
    auto [ec, n] = co_await c->ws.async_read(c->buffer, kTuple);
    (void)n;
    if (c->finished) co_return;
    c->inbound = Inbound{ec, c->ws.got_text(), ec ? std::string() : beast::buffers_to_string(c->buffer.data())};
    c->main_wake.cancel();
    if (ec) co_return;
    while (c->inbound && !c->finished) co_await wait_for_wake(c->reader_wake);
  }
}

bool is_end_of_stream(const beast::error_code& ec) {
  return ec == websocket::error::closed || ec == asio::error::eof || ec == beast::http::error::end_of_stream ||
         ec == ssl::error::stream_truncated;
}

enum class Next { reconnect, end_task };

class Loop {
 public:
  explicit Loop(LoopContext ctx) : ctx_(std::move(ctx)) {
    if (!ctx_.options.coin) ctx_.options.coin = real_coin;
  }

  asio::awaitable<void> run() {
    while (true) {
      auto url = build_ws_url(ctx_.api_base_url, ctx_.org_id, ctx_.token);
      if (!url) {
        log::warn(log::kRealtime, "realtime: bad url: {}", url.error());
        co_return;
      }
      log::info(log::kRealtime, "realtime: connecting to {}", redact_token(url->href));
      // Kept out of a conditional expression: g++ 12 destroys a co_await's temporary twice there.
      Result<Next> next = fail("");
      if (url->secure) {
        next = co_await attempt_tls(*url);
      } else {
        next = co_await attempt_plain(*url);
      }
      if (!next) {
        log::warn(log::kRealtime, "realtime: connect failed: {} \u2014 retrying in {}ms", next.error(), backoff_);
        co_await wait_and_grow();
        continue;
      }
      if (*next == Next::end_task) co_return;
      log::info(log::kRealtime, "realtime: reconnecting in {}ms", backoff_);
      co_await wait_and_grow();
    }
  }

  // Also reached when the runtime is torn down under a suspended loop: the queue must stop
  // waking a strand that no longer exists.
  ~Loop() { finish(); }
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  void finish() {
    ctx_.queue->receiver_gone();
    ctx_.task->mark_ended();
  }

 private:
  asio::awaitable<void> wait_and_grow() {
    asio::steady_timer timer(co_await asio::this_coro::executor, ctx_.clock->start_timer(milliseconds(backoff_)));
    co_await timer.async_wait(kTuple);
    backoff_ = std::min(backoff_ * 2, kMaxBackoffMs);
  }

  using Deadline = std::chrono::steady_clock::time_point;

  asio::awaitable<Result<beast::tcp_stream>> open_tcp(const WsUrl& url, Deadline deadline) {
    auto ex = co_await asio::this_coro::executor;
    tcp::resolver resolver(ex);
    auto [rec, endpoints] = co_await resolver.async_resolve(url.connect_host, std::to_string(url.port), kTuple);
    if (rec) co_return fail(rec.message());
    beast::tcp_stream stream(ex);
    // The socket's timer runs on real time: it gets the span the clock says is left.
    stream.expires_after(deadline - ctx_.clock->steady_now());
    auto [cec, ep] = co_await stream.async_connect(endpoints, kTuple);
    (void)ep;
    if (cec) co_return fail(cec.message());
    co_return std::move(stream);
  }

  // The opening handshake gets whatever is left of the attempt's time limit.
  template <class Ws>
  asio::awaitable<Status> upgrade(Ws& ws, const WsUrl& url, Deadline deadline) {
    beast::get_lowest_layer(ws).expires_never();
    websocket::stream_base::timeout limits{};
    limits.handshake_timeout = std::max<std::chrono::steady_clock::duration>(
        deadline - ctx_.clock->steady_now(), milliseconds(1));
    limits.idle_timeout = websocket::stream_base::none();
    limits.keep_alive_pings = false;
    ws.set_option(limits);
    auto [ec] = co_await ws.async_handshake(url.host_header, url.target, kTuple);
    if (ec) co_return fail(ec.message());
    co_return Status{};
  }

  asio::awaitable<Result<Next>> attempt_plain(const WsUrl& url) {
    const Deadline deadline = ctx_.clock->steady_now() + ctx_.options.handshake_timeout;
    auto tcp_stream = co_await open_tcp(url, deadline);
    if (!tcp_stream) co_return fail(tcp_stream.error());
    auto ex = co_await asio::this_coro::executor;
    auto c = std::make_shared<Connection<websocket::stream<beast::tcp_stream>>>(
        websocket::stream<beast::tcp_stream>(std::move(*tcp_stream)), Executor(ex));
    auto up = co_await upgrade(c->ws, url, deadline);
    if (!up) co_return fail(up.error());
    co_return co_await connected(c);
  }

  Result<std::shared_ptr<ssl::context>> tls_context() {
    if (tls_) return tls_;
    // OpenSSL is set up on first use; its error texts name what failed.
    if (OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr) != 1)
      log::warn(log::kLib, "OpenSSL initialisation was refused");
    auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
    beast::error_code ec;
    ctx->set_default_verify_paths(ec);
    if (ec) return fail(ec.message());
    if (ctx_.options.extra_ca_pem) {
      ctx->add_certificate_authority(asio::buffer(*ctx_.options.extra_ca_pem), ec);
      if (ec) return fail(ec.message());
    }
    ctx->set_verify_mode(ssl::verify_peer);
    tls_ = ctx;
    return tls_;
  }

  asio::awaitable<Result<Next>> attempt_tls(const WsUrl& url) {
    using TlsWs = websocket::stream<ssl::stream<beast::tcp_stream>>;
    const Deadline deadline = ctx_.clock->steady_now() + ctx_.options.handshake_timeout;
    auto tls = tls_context();
    if (!tls) co_return fail(tls.error());
    auto tcp_stream = co_await open_tcp(url, deadline);
    if (!tcp_stream) co_return fail(tcp_stream.error());
    auto ex = co_await asio::this_coro::executor;
    auto c = std::make_shared<Connection<TlsWs>>(TlsWs(std::move(*tcp_stream), **tls), Executor(ex));
    auto& tls_stream = c->ws.next_layer();
    tls_stream.set_verify_callback(ssl::host_name_verification(url.connect_host));
    beast::error_code parse_ec;
    asio::ip::make_address(url.connect_host, parse_ec);
    // Server names go in SNI; address literals may not.
    if (parse_ec && !SSL_set_tlsext_host_name(tls_stream.native_handle(), url.connect_host.c_str())) {
      co_return fail("could not set the TLS server name");
    }
    auto [hec] = co_await tls_stream.async_handshake(ssl::stream_base::client, kTuple);
    if (hec) co_return fail(hec.message());
    auto up = co_await upgrade(c->ws, url, deadline);
    if (!up) co_return fail(up.error());
    co_return co_await connected(c);
  }

  // The connected state: one result at a time from the queue or the reader.
  template <class Ws>
  asio::awaitable<Next> connected(std::shared_ptr<Connection<Ws>> c) {
    backoff_ = kFirstBackoffMs;
    auto ex = co_await asio::this_coro::executor;
    std::weak_ptr<Connection<Ws>> weak = c;
    ctx_.queue->set_listener([weak, ex] {
      asio::post(ex, [weak] {
        if (auto conn = weak.lock()) conn->main_wake.cancel();
      });
    });
    c->ws.read_message_max(kMaxInboundMessage);
    keep_alive(c->ws);
    asio::co_spawn(ex, read_messages(c), asio::detached);
    const Next next = co_await serve(*c);
    ctx_.queue->set_listener(nullptr);
    c->finished = true;
    beast::error_code ignored;
    beast::get_lowest_layer(c->ws).socket().close(ignored);
    c->reader_wake.cancel();
    co_return next;
  }

  template <class Ws>
  asio::awaitable<Next> serve(Connection<Ws>& c) {
    while (true) {
      const auto queued = ctx_.queue->peek();
      const bool queue_ready = queued.has_message || queued.closed;
      const bool read_ready = c.inbound.has_value();
      if (!queue_ready && !read_ready) {
        co_await wait_for_wake(c.main_wake);
        continue;
      }
      // A fresh coin per wait keeps a busy side from starving the other.
      const bool take_queue = queue_ready && (!read_ready || ctx_.options.coin());
      if (take_queue) {
        auto message = ctx_.queue->pop();
        if (!message) {
          co_await close_briefly(c.ws);
          co_return Next::end_task;
        }
        if (!co_await write_message(c, *message)) co_return Next::reconnect;
        continue;
      }
      Inbound in = std::move(*c.inbound);
      c.inbound.reset();
      c.reader_wake.cancel();
      if (!handle_inbound(in)) co_return Next::reconnect;
    }
  }

  template <class Ws>
  void keep_alive(Ws& ws) {
    websocket::stream_base::timeout limits{};
    limits.handshake_timeout = ctx_.options.close_timeout;
    limits.idle_timeout = ctx_.options.idle_timeout;
    limits.keep_alive_pings = true;
    ws.set_option(limits);
  }

  // The close frame goes out; a server that never answers it keeps the socket only briefly,
  // so a stopped or replaced client never holds its old connection for long.
  template <class Ws>
  asio::awaitable<void> close_briefly(Ws& ws) {
    websocket::stream_base::timeout limits{};
    limits.handshake_timeout = ctx_.options.close_timeout;
    limits.idle_timeout = websocket::stream_base::none();
    limits.keep_alive_pings = false;
    ws.set_option(limits);
    auto [ec] = co_await ws.async_close(websocket::close_reason{}, kTuple);
    (void)ec;  // any failure just ends the connection
  }

  // False when the connection has ended.
  template <class Ws>
  asio::awaitable<bool> write_message(Connection<Ws>& c, const json& message) {
    std::string text;
    try {
      text = message.dump();
    } catch (const std::exception& e) {
      log::warn(log::kRealtime, "realtime: encode out: {}", e.what());
      co_return true;
    }
    c.ws.text(true);
    auto [ec, n] = co_await c.ws.async_write(asio::buffer(text), kTuple);
    (void)n;
    if (ec) {
      log::warn(log::kRealtime, "realtime: write failed: {}", ec.message());
      co_return false;
    }
    co_return true;
  }

  // False when the connection has ended.
  bool handle_inbound(const Inbound& in) {
    if (in.ec) {
      if (is_end_of_stream(in.ec)) {
        log::info(log::kRealtime, "realtime: server closed");
      } else {
        log::warn(log::kRealtime, "realtime: read error: {}", in.ec.message());
      }
      return false;
    }
    if (!in.text) return true;  // binary messages carry nothing for us
    auto value = parse_json_limited(in.data);
    if (!value) {
      log::warn(log::kRealtime, "realtime: decode in: {}", value.error());
      return true;
    }
    if (auto sent = ctx_.app->emit("realtime", *value); !sent) {
      log::warn(log::kRealtime, "realtime: emit failed: {}", sent.error());
    }
    return true;
  }

  LoopContext ctx_;
  std::uint64_t backoff_ = kFirstBackoffMs;
  std::shared_ptr<ssl::context> tls_;
};

asio::awaitable<void> run_guarded(std::shared_ptr<Loop> loop) {
  try {
    co_await loop->run();
  } catch (const std::exception& e) {
    log::error(log::kRealtime, "realtime: loop failed: {}", e.what());
  }
  loop->finish();
}

}  // namespace

void spawn_loop(LoopContext context) {
  auto& io = context.app->runtime().io();
  auto loop = std::make_shared<Loop>(std::move(context));
  asio::co_spawn(asio::make_strand(io), run_guarded(loop), [loop](std::exception_ptr) { loop->finish(); });
}

}  // namespace vandrel::realtime
