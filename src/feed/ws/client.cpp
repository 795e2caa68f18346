// The WebSocket feed client on Beast over Asio, with OpenSSL for wss. All of
// Beast stays in this file, and only Beast: it is slow to compile (the TLS
// and keepalive setup are in tls_setup.cpp and keepalive.cpp).
#include "feed/ws/client.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "feed/apply_ws_message.hpp"
#include "feed/feed_loop.hpp"
#include "feed/message_buffer.hpp"
#include "feed/seconds_text.hpp"
#include "feed/valid_utf8.hpp"
#include "feed/ws/frame_scan.hpp"
#include "feed/ws/keepalive.hpp"
#include "feed/ws/tls_setup.hpp"
#include "feed/ws/url.hpp"

namespace vornel {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

constexpr auto kUseTuple = asio::as_tuple(asio::use_awaitable);

// A layer between the WebSocket stream and the transport that follows the
// received frame headers. The bytes before a frame that breaks the size limits
// are handed on, so messages completed before it still arrive; then reads
// fail, and the WebSocket layer drops the connection as after any transport
// error, without a closing handshake. It also follows the service's progress
// (a whole frame, or 16 KiB of a message in progress) for the watchdog.
template <class Next>
class FrameGuard {
public:
    using executor_type = typename Next::executor_type;

    template <class... Args>
    explicit FrameGuard(Args&&... args) : next_(std::forward<Args>(args)...) {}

    executor_type get_executor() noexcept { return next_.get_executor(); }
    Next& next_layer() noexcept { return next_; }
    const Next& next_layer() const noexcept { return next_; }

    template <class MutableBuffers, class Token>
    auto async_read_some(const MutableBuffers& buffers, Token&& token) {
        enum { start, reading, refusing };
        return asio::async_compose<Token, void(error_code, std::size_t)>(
            [this, buffers, state = start](auto& self, error_code ec = {}, std::size_t n = 0) mutable {
                switch (state) {
                    case start:
                        if (scan_.failed) {
                            // Complete later, never inside the call that starts the read.
                            state = refusing;
                            asio::post(next_.get_executor(), std::move(self));
                            return;
                        }
                        state = reading;
                        next_.async_read_some(buffers, std::move(self));
                        return;
                    case reading:
                        if (!ec) {
                            // Hand on what came before a frame over the limits; fail the next read.
                            n = scan(buffers, n);
                            if (n == 0 && scan_.failed) ec = websocket::error::message_too_big;
                        }
                        self.complete(ec, n);
                        return;
                    default: self.complete(websocket::error::message_too_big, 0); return;
                }
            },
            token, next_);
    }

    const Progress& progress() const noexcept { return scan_.progress; }
    // The upgrade counts as a whole message.
    void mark_progress() noexcept { note_whole(scan_.progress, LivenessClock::now()); }

    template <class ConstBuffers, class Token>
    auto async_write_some(const ConstBuffers& buffers, Token&& token) {
        return next_.async_write_some(buffers, std::forward<Token>(token));
    }

private:
    // The number of the first `n` received bytes that may be used.
    template <class MutableBuffers>
    std::size_t scan(const MutableBuffers& buffers, std::size_t n) {
        const auto now = LivenessClock::now();
        std::size_t left = n;
        std::size_t usable = 0;
        for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers) && left > 0; ++it) {
            const asio::mutable_buffer buffer = *it;
            const std::size_t size = std::min(buffer.size(), left);
            left -= size;
            const std::size_t clean = scan_received(scan_, {static_cast<const unsigned char*>(buffer.data()), size}, now);
            usable += clean;
            if (clean < size) break;
        }
        return usable;
    }

    Next next_;
    FrameScan scan_{.progress = {LivenessClock::now(), 0}};
};

// The WebSocket layer ends its transport through these (found by argument-
// dependent lookup): after a Close exchange, or after a protocol error it
// answers with a Close. The library's own way waits for the server to close
// TCP first (and, for TLS, for its close_notify), with no time limit, so a
// server that never does would keep the client "connected" for ever. RFC 6455
// (7.1.1) lets the client close once the Close frames are exchanged: the TCP
// connection is closed at once, the Close reply already written.
template <class Next>
void close_transport(FrameGuard<Next>& stream) {
    beast::get_lowest_layer(stream).close();
}

template <class Next>
void teardown(beast::role_type, FrameGuard<Next>& stream, error_code& ec) {
    close_transport(stream);
    ec = {};
}

template <class Next, class Handler>
void async_teardown(beast::role_type, FrameGuard<Next>& stream, Handler&& handler) {
    close_transport(stream);
    asio::post(stream.get_executor(), beast::bind_front_handler(std::forward<Handler>(handler), error_code{}));
}

Error failure(std::string_view what, const error_code& ec) { return fail(std::string{what} + ": " + ec.message()); }

// A Ping of ours still being written when the connection ends is waited for,
// once the socket is closed, so that nothing of it outlives the stream.
struct PingInFlight {
    explicit PingInFlight(const asio::any_io_executor& executor) : done(executor, asio::steady_timer::time_point::max()) {}
    bool pending = false;
    asio::steady_timer done;
};

// Reads messages and applies them until the connection errs or ends.
template <class Ws>
asio::awaitable<Status> read_messages(const AppHandle& app, Ws& ws, FeedDecoder& decoder) {
    // A message may be up to 64 MiB: it is decoded where it was received, and its
    // memory goes back to the system as it is decoded.
    MessageBuffer buffer(kWsMaxMessageBytes);
    for (;;) {
        auto [ec, n] = co_await ws.async_read(buffer.dynamic(), kUseTuple);
        if (ec) co_return failure("connection ended", ec);
        // Text is checked to be UTF-8 by the WebSocket layer; Binary is checked here.
        if (ws.got_text() || valid_utf8(buffer.text())) apply_ws_message(*app, decoder, buffer.received());
        buffer.clear();
    }
}

// Ends the connection when the service makes no progress: a Ping after
// `quiet` without any, the end `answer` later if still none came. A Pong is a
// whole frame, but it cannot overtake a frame still arriving: only 16 KiB more
// of that one can save it. Runs beside read_messages on the connection's
// strand until either ends.
template <class Ws>
asio::awaitable<Status> watch_liveness(Ws& ws, const WsWatchdog& limits, const std::shared_ptr<PingInFlight>& ping) {
    const auto& guard = ws.next_layer();
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
        const WatchdogStep step = watchdog_step(guard.progress().last, limits, LivenessClock::now());
        if (step.action == WatchdogStep::Action::give_up) {
            // The pending read fails at once; the attempt ends as after any failure.
            close_transport(ws.next_layer());
            co_return fail("no progress from the service for " + seconds_text(limits.quiet + limits.answer));
        }
        // A control frame the service must answer; no feed message is sent.
        if (step.action == WatchdogStep::Action::ask && !ping->pending) {
            ping->pending = true;
            ws.async_ping({}, [ping](error_code) {
                ping->pending = false;
                ping->done.cancel();
            });
        }
        timer.expires_at(step.next);
        if (auto [ec] = co_await timer.async_wait(kUseTuple); ec) co_return fail("watchdog stopped");
    }
}

// The opening handshake, then the read loop. `ws` holds a connected transport.
template <class Ws>
asio::awaitable<Status> consume(const AppHandle& app, Ws& ws, const WsTarget& target, const WsWatchdog& watchdog,
                                ConnectedFlag& connected) {
    // Exactly Host, Connection, Upgrade, Sec-WebSocket-Version and Sec-WebSocket-Key.
    ws.set_option(websocket::stream_base::decorator([](websocket::request_type& req) {
        req.erase(http::field::user_agent);
        req.set(http::field::connection, "Upgrade");
    }));
    ws.read_message_max(kWsMaxMessageBytes);
    // Ping, Pong and Close payloads are feed texts too when they are UTF-8;
    // the replies themselves are written by the WebSocket layer.
    // One parser for every text of the connection: the callback and the read loop run on its strand.
    FeedDecoder decoder;
    ws.control_callback([&app, &decoder](websocket::frame_type, beast::string_view payload) {
        if (valid_utf8(payload)) apply_ws_message(*app, decoder, payload);
    });

    auto [handshake_ec] = co_await ws.async_handshake(target.host_header, target.target, kUseTuple);
    if (handshake_ec) co_return failure("WebSocket handshake", handshake_ec);
    // Upgraded: from here on reads have no time limit of their own; keepalive
    // notices a dead path, the watchdog a silent service.
    beast::get_lowest_layer(ws).expires_never();
    ws.next_layer().mark_progress();

    connected.set();
    using namespace asio::experimental::awaitable_operators;
    auto ping = std::make_shared<PingInFlight>(co_await asio::this_coro::executor);
    auto ended = co_await (read_messages(app, ws, decoder) || watch_liveness(ws, watchdog, ping));
    if (ping->pending) {
        close_transport(ws.next_layer());
        co_await ping->done.async_wait(kUseTuple);
    }
    co_return std::visit([](auto& status) { return std::move(status); }, ended);
}

// One address: a TCP connection, nothing more (the race is decided by it).
asio::awaitable<Result<tcp::socket>> connect_tcp(const tcp::endpoint& address) {
    tcp::socket socket(co_await asio::this_coro::executor);
    auto [ec] = co_await socket.async_connect(address, kUseTuple);
    if (ec) co_return failure("connecting to " + address.address().to_string(), ec);
    co_return std::move(socket);
}

// What one attempt connects to: the URL's parts and its host's addresses.
struct WsPlan {
    WsTarget target;
    HostAddresses addresses;
};

// The WebSocket side of the feed loop. Runs on a strand: the handler of the
// stream's deadline timer must never run beside the attempt's own I/O on
// another worker thread.
struct WsTransport {
    using Link = tcp::socket;

    std::string url;
    WsClientOptions options;

    HostResolve resolver() const { return options.resolve; }
    // Lookup, TCP connect, TLS and WebSocket handshakes all end by then.
    std::chrono::milliseconds connect_limit() const { return options.attempt_limit; }

    asio::awaitable<Result<WsPlan>> plan(HostLookup& lookup, std::chrono::steady_clock::time_point deadline) const {
        auto parsed = parse_ws_url(url);
        if (!parsed) co_return parsed.error();
        auto addresses = co_await lookup.addresses(parsed->host, std::to_string(parsed->port), deadline);
        if (!addresses) co_return addresses.error();
        co_return WsPlan{std::move(*parsed), std::move(*addresses)};
    }

    static asio::awaitable<Result<tcp::socket>> connect(const WsPlan&, const tcp::endpoint& address) {
        return connect_tcp(address);
    }

    asio::awaitable<Status> serve(const AppHandle& app, const WsPlan& plan, tcp::socket socket,
                                  std::chrono::steady_clock::time_point deadline, ConnectedFlag& connected) const {
        const WsTarget& target = plan.target;
        error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        if (Status s = enable_keepalive(socket, options.keepalive); !s) co_return s;
        beast::tcp_stream stream(std::move(socket));
        stream.expires_at(deadline);

        if (!target.tls) {
            websocket::stream<FrameGuard<beast::tcp_stream>> ws(std::move(stream));
            co_return co_await consume(app, ws, target, options.watchdog, connected);
        }
        ssl::context context(ssl::context::tls_client);
        if (Status configured = configure_context(context, options); !configured) co_return configured;
        websocket::stream<FrameGuard<ssl::stream<beast::tcp_stream>>> ws(std::move(stream), context);
        auto& tls = ws.next_layer().next_layer();
        if (Status configured = configure_session(tls.native_handle(), target); !configured) co_return configured;
        auto [tls_ec] = co_await tls.async_handshake(ssl::stream_base::client, kUseTuple);
        if (tls_ec) co_return failure("TLS handshake", tls_ec);
        co_return co_await consume(app, ws, target, options.watchdog, connected);
    }
};

}  // namespace

asio::awaitable<Status> ws_connect_and_consume(AppHandle app, std::string url, WsClientOptions options) {
    WsTransport transport{std::move(url), std::move(options)};
    HostLookup lookup(transport.resolver());
    co_return co_await feed_attempt_on_strand(app, transport, lookup);
}

asio::awaitable<void> ws_consumer_loop(AppHandle app, std::string url, WsClientOptions options) {
    // A named value: g++ 12 destroys a braced temporary inside a co_await expression twice.
    WsTransport transport{std::move(url), std::move(options)};
    co_await feed_loop(std::move(app), std::move(transport));
}

asio::awaitable<void> ws_consumer_loop(AppHandle app, std::string url) {
    // A named value: g++ 12 destroys a braced temporary inside a co_await expression twice.
    WsClientOptions system_store;
    co_await ws_consumer_loop(std::move(app), std::move(url), std::move(system_store));
}

}  // namespace vornel
