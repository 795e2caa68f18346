#include "feed/quic_client.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "feed/apply_ws_message.hpp"
#include "feed/feed_loop.hpp"
#include "feed/json_string.hpp"
#include "feed/quic_watchdog.hpp"
#include "feed/seconds_text.hpp"
#include "feed/quic/endpoint.hpp"

namespace vornel {
namespace {

namespace asio = boost::asio;
using udp = asio::ip::udp;

constexpr std::string_view url_prefix = "quic://";

// Flow control. ngtcp2 starts every window and stream limit at 0, so the
// client opens them: a whole 2,000,004-byte message fits one stream window,
// the connection window holds a burst of them beside the auth reply, and the
// server may keep 100 feed streams open at once. Credit is returned as the
// data is read, and a stream slot as each stream is done with.
quic::Limits client_limits() {
    quic::Limits limits;
    limits.idle_timeout = quic_idle_timeout;
    limits.max_stream_data_uni = std::uint64_t{4} * 1024 * 1024;
    limits.max_stream_data_bidi_local = std::uint64_t{256} * 1024;
    limits.max_data = std::uint64_t{16} * 1024 * 1024;
    limits.max_streams_uni = 100;
    return limits;
}

// The port of a URL: decimal, an optional leading "+", 0 to 65535.
Result<uint16_t> parse_port(std::string_view text) {
    std::string_view digits = text;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (text.empty()) return fail("cannot parse integer from empty string");
    if (digits.empty()) return fail("invalid digit found in string");
    uint32_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return fail("invalid digit found in string");
        value = value * 10 + static_cast<uint32_t>(c - '0');
        if (value > 65535) return fail("number too large to fit in target type");
    }
    return static_cast<uint16_t>(value);
}

// Digits only, as a socket address writes its port.
std::optional<uint16_t> socket_address_port(std::string_view text) {
    if (text.empty() || text.starts_with('+')) return std::nullopt;
    auto port = parse_port(text);
    if (!port) return std::nullopt;
    return *port;
}

// "a.b.c.d:port" or "[v6]:port".
std::optional<udp::endpoint> parse_socket_address(std::string_view text) {
    if (text.starts_with('[')) {
        auto close = text.find("]:");
        if (close == std::string_view::npos) return std::nullopt;
        std::string address(text.substr(1, close - 1));
        auto port = socket_address_port(text.substr(close + 2));
        in6_addr raw{};
        if (!port || inet_pton(AF_INET6, address.c_str(), &raw) != 1) return std::nullopt;
        asio::ip::address_v6::bytes_type bytes;
        std::memcpy(bytes.data(), &raw, bytes.size());
        return udp::endpoint(asio::ip::address_v6(bytes), *port);
    }
    auto colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string address(text.substr(0, colon));
    auto port = socket_address_port(text.substr(colon + 1));
    in_addr raw{};
    if (!port || inet_pton(AF_INET, address.c_str(), &raw) != 1) return std::nullopt;
    return udp::endpoint(asio::ip::address_v4(ntohl(raw.s_addr)), *port);
}

// Every looked-up address, in the resolver's order, with the port.
Result<std::vector<udp::endpoint>> udp_addresses(const HostAddresses& found, const std::string& host) {
    std::vector<udp::endpoint> addresses;
    for (const auto& entry : found) addresses.emplace_back(entry.address(), entry.port());
    if (addresses.empty()) return fail("No addresses found for '" + host + "'");
    return addresses;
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

asio::awaitable<Result<QuicTarget>> parse_quic_url(std::string url, HostLookup& lookup,
                                                   std::chrono::steady_clock::time_point deadline) {
    if (!url.starts_with(url_prefix)) co_return fail("QUIC URL must start with quic://");
    const std::string_view rest = std::string_view(url).substr(url_prefix.size());
    if (auto address = parse_socket_address(rest)) co_return QuicTarget{{*address}, address->address().to_string()};
    const auto colon = rest.rfind(':');
    if (colon == std::string_view::npos) co_return fail("QUIC URL must include port: " + std::string(rest));
    std::string host(rest.substr(0, colon));
    const std::string_view port_text = rest.substr(colon + 1);
    auto port = parse_port(port_text);
    if (!port) co_return fail("Invalid port '" + std::string(port_text) + "': " + port.error().text);
    auto found = co_await lookup.addresses(host, std::to_string(*port), deadline);
    if (!found) co_return found.error();
    auto addresses = udp_addresses(*found, host);
    if (!addresses) co_return addresses.error();
    co_return QuicTarget{std::move(*addresses), std::move(host)};
}

Result<HostAddresses> quic_system_resolve(const std::string& host, const std::string& port) {
    auto dns_failure = [&](const std::string& why) { return fail("DNS resolution failed for '" + host + "': " + why); };
    if (host.find('\0') != std::string::npos) return dns_failure("host name contains a NUL byte");
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    int rv = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (rv != 0) {
        return dns_failure(rv == EAI_SYSTEM ? std::generic_category().message(errno) : std::string(gai_strerror(rv)));
    }
    HostAddresses resolved;
    for (addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
        if ((ai->ai_family == AF_INET || ai->ai_family == AF_INET6) && ai->ai_addrlen <= sizeof(sockaddr_in6)) {
            HostAddresses::value_type endpoint;
            std::memcpy(endpoint.data(), ai->ai_addr, ai->ai_addrlen);
            endpoint.resize(ai->ai_addrlen);
            resolved.push_back(endpoint);
        }
    }
    freeaddrinfo(found);
    return resolved;
}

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
    client.alpn = std::string(quic_alpn);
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
