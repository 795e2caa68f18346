#include "feed/quic/client.hpp"

#include <exception>
#include <memory>
#include <string>
#include <utility>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "feed/apply_ws_message.hpp"
#include "feed/feed_loop.hpp"
#include "feed/json_string.hpp"
#include "feed/quic/watchdog.hpp"
#include "feed/seconds_text.hpp"
#include "feed/quic/endpoint.hpp"

namespace vornel {
namespace {

namespace asio = boost::asio;
using udp = asio::ip::udp;

// Flow control. ngtcp2 starts every window and stream limit at 0, so the
// client opens them: a whole 2,000,004-byte message fits one stream window,
// the connection window holds a burst of them beside the auth reply, and the
// server may keep 100 feed streams open at once. Credit is returned as the
// data is read, and a stream slot as each stream is done with.
quic::Limits client_limits() {
    quic::Limits limits;
    limits.idle_timeout = kQuicIdleTimeout;
    limits.max_stream_data_uni = std::uint64_t{4} * 1024 * 1024;
    limits.max_stream_data_bidi_local = std::uint64_t{256} * 1024;
    limits.max_data = std::uint64_t{16} * 1024 * 1024;
    limits.max_streams_uni = 100;
    return limits;
}

// One feed stream: the length, the message, then the stream is released.
// Any problem with it skips this message only; so does a stall of
// `stall_limit` while later streams wait behind it.
asio::awaitable<void> consume_stream(quic::Connection& conn, int64_t stream, SharedApp& app, FeedDecoder& decoder,
                                     quic::Clock::duration stall_limit) {
    const QuicReadExact read_stream = [&conn, stream, stall_limit](std::span<char> out) {
        return conn.read_exact(stream, out, stall_limit);
    };
    if (auto message = co_await read_quic_feed_message(read_stream)) {
        apply_ws_message(app, decoder, message->text());
    }
    conn.release_stream(stream);
}

// Ends the connection when the auth reply has not come by the deadline:
// keep-alive packets may hold the connection up, but only the reply counts.
struct AuthDeadline {
    struct Shared {
        bool answered = false;
        bool expired = false;
    };
    AuthDeadline(quic::Connection& conn, const asio::any_io_executor& executor, std::chrono::nanoseconds limit)
        : timer(executor, std::chrono::duration_cast<asio::steady_timer::duration>(limit)),
          shared(std::make_shared<Shared>()) {
        // The handler may run after the reply came (queued before the cancel): it then does nothing.
        timer.async_wait(
            [weak = std::weak_ptr<quic::Connection>(conn.shared_from_this()), state = shared](boost::system::error_code ec) {
                if (ec || state->answered) return;
                state->expired = true;
                if (auto c = weak.lock()) c->disconnect();
            });
    }
    void answered() {
        shared->answered = true;
        timer.cancel();
    }
    asio::steady_timer timer;
    std::shared_ptr<Shared> shared;
};

// Everything after the handshake; the caller closes the connection.
asio::awaitable<Error> authenticate_and_consume(quic::Connection& conn, std::string_view api_key, SharedApp& app,
                                                quic::Clock::duration stall_limit, std::chrono::nanoseconds auth_limit,
                                                const LivenessLimits& watchdog_limits, ConnectedFlag& connected) {
    auto stream = co_await conn.open_bidi_stream();
    if (!stream) co_return stream.error();
    AuthDeadline deadline(conn, co_await asio::this_coro::executor, auth_limit);
    // The sending side stays open: the auth message does not finish the stream.
    std::string auth = quic_auth_message(api_key);
    if (auto written = co_await conn.write_all(*stream, std::move(auth), false); !written) {
        co_return written.error();
    }
    const QuicReadExact read_auth_stream = [&conn, id = *stream](std::span<char> out) { return conn.read_exact(id, out); };
    auto reply = co_await quic_read_line(read_auth_stream);
    deadline.answered();
    if (deadline.shared->expired) co_return fail("QUIC auth reply not received within " + seconds_text(auth_limit));
    if (!reply) co_return reply.error();
    // Nothing after the reply is looked at; its credit goes straight back.
    conn.ignore_stream_input(*stream);
    if (auto accepted = check_quic_auth_reply(*reply); !accepted) co_return accepted.error();

    connected.set();
    // A quiet service is PINGed and must answer; a frozen or trickling one is left.
    QuicWatchdog watchdog(conn, co_await asio::this_coro::executor, watchdog_limits);
    // One parser for every message of the connection: its streams are read one after another.
    FeedDecoder decoder;
    for (;;) {
        auto next = co_await conn.accept_uni_stream();
        if (!next)
            co_return fail(watchdog.gave_up() ? watchdog.failure_text() : "QUIC uni stream error: " + next.error().text);
        watchdog.message_started();
        co_await consume_stream(conn, *next, app, decoder, stall_limit);
        watchdog.message_done();
    }
}

}  // namespace

std::string quic_auth_message(std::string_view api_key) {
    std::string message = R"({"action":"auth","api_key":)";
    append_json_string(message, api_key);
    message += "}\n";
    return message;
}

namespace {

// One connected address. Destroying it ends the connection with a transport
// close: however the attempt ends, a failure, a lost race or the task being
// cancelled at exit, the server learns at once that this connection is over,
// rather than by its idle timeout.
struct QuicLink {
    explicit QuicLink(quic::ConnectionPtr c) : conn(std::move(c)) {}
    QuicLink(QuicLink&& other) noexcept : conn(std::move(other.conn)) {}
    QuicLink& operator=(QuicLink&&) = delete;
    QuicLink(const QuicLink&) = delete;
    QuicLink& operator=(const QuicLink&) = delete;
    ~QuicLink() {
        if (conn) conn->disconnect();
    }
    quic::ConnectionPtr conn;
};

// One address: a UDP socket of its family, fresh TLS client state, and the
// QUIC and TLS handshakes (the race is decided by them).
asio::awaitable<Result<QuicLink>> connect_quic(const QuicTarget& target, const udp::endpoint& address,
                                               const QuicClientOptions& options) {
    quic::ClientOptions client;
    // Any interface, a port of the system's choice, in the server address's family.
    client.local = address.address().is_v6() ? udp::endpoint(asio::ip::address_v6::any(), 0)
                                             : udp::endpoint(asio::ip::address_v4::any(), 0);
    client.alpn = std::string(kQuicAlpn);
    client.ca_file = options.ca_file;
    client.limits = client_limits();
    client.allocator = options.allocator;
    auto conn = co_await quic::connect(address, target.host, client);
    if (!conn) co_return conn.error();
    co_return QuicLink(std::move(*conn));
}

HostResolve resolver_of(const QuicClientOptions& options) {
    return options.resolve ? options.resolve : HostResolve(quic_system_resolve);
}

// The QUIC side of the feed loop.
struct QuicTransport {
    using Link = QuicLink;

    std::string url;
    std::string api_key;
    QuicClientOptions options;

    HostResolve resolver() const { return resolver_of(options); }
    std::chrono::milliseconds connect_limit() const { return options.connect_limit; }

    asio::awaitable<Result<QuicTarget>> plan(HostLookup& lookup, std::chrono::steady_clock::time_point deadline) const {
        return parse_quic_url(url, lookup, deadline);
    }

    asio::awaitable<Result<QuicLink>> connect(const QuicTarget& target, const udp::endpoint& address) const {
        return connect_quic(target, address, options);
    }

    // The handshakes are done: the auth exchange (its own time limit), then the feed.
    asio::awaitable<Status> serve(const AppHandle& app, const QuicTarget&, QuicLink link,
                                  std::chrono::steady_clock::time_point, ConnectedFlag& connected) const {
        const auto stall_limit = std::chrono::duration_cast<quic::Clock::duration>(options.stall_limit);
        co_return co_await authenticate_and_consume(*link.conn, api_key, *app, stall_limit, options.auth_limit,
                                                    options.watchdog, connected);
    }
};

}  // namespace

asio::awaitable<Error> quic_connect_and_consume(std::string url, std::string api_key, AppHandle app,
                                                QuicClientOptions options) {
    QuicTransport transport{std::move(url), std::move(api_key), std::move(options)};
    HostLookup lookup(transport.resolver());
    auto ended = co_await feed_attempt_on_strand(app, transport, lookup);
    if (ended) co_return fail("the connection ended");
    co_return ended.error();
}

asio::awaitable<void> quic_consumer_loop(std::string url, std::string api_key, AppHandle app, QuicClientOptions options) {
    // A named value: g++ 12 destroys a braced temporary inside a co_await expression twice.
    QuicTransport transport{std::move(url), std::move(api_key), std::move(options)};
    co_await feed_loop(std::move(app), std::move(transport));
}

}  // namespace vornel
