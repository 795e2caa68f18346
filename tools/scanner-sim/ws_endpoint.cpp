#include "ws_endpoint.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "auth.hpp"
#include "chaos_play.hpp"
#include "connection_plan.hpp"
#include "feed/ws/frame_scan.hpp"
#include "link.hpp"
#include "scenario_play.hpp"

// The coroutines below take their parameters by value, and C++ copies them into the coroutine's
// frame. clang-tidy 14 reads those copies, made at each suspension, as uses of a parameter after
// it was moved: each NOLINTNEXTLINE(bugprone-use-after-move) in this file marks such a false positive.

namespace vornel::sim {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

constexpr auto kUseTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kFragmentBytes = 1 << 20;

// Shared by the accept loop and each connection's coroutines, so the TLS context lives as long as
// a stream made from it. `sim` is only a reference.
struct Endpoint {
    SimContext& sim;
    tcp::acceptor acceptor;
    std::unique_ptr<ssl::context> tls;  // set for wss
    std::string transport;
};

// One upgraded connection. The writer plays the scenario; a reader runs beside
// it so that Pong and Close frames from the client are seen and answered.
template <class Stream>
struct Connection {
    Connection(Stream stream, SimContext& sim_, std::uint64_t conn_)
        : ws(std::move(stream)), sim(sim_), conn(conn_), wake(ws.get_executor()) {}

    websocket::stream<Stream> ws;
    SimContext& sim;
    std::uint64_t conn;
    asio::steady_timer wake;  // the writer waits on it; the reader cancels it when the client is gone
    bool client_gone = false;
};

// Waits until the peer goes away, reading and discarding whatever it sends.
template <class Stream>
asio::awaitable<void> wait_until_gone(Stream& stream) {
    char sink[512];
    for (;;) {
        auto [ec, n] = co_await stream.async_read_some(asio::buffer(sink), kUseTuple);
        if (ec) co_return;
    }
}

// Closes the TCP socket beneath any TLS or WebSocket layer, sending neither a close_notify nor a
// Close frame. Errors are dropped because the peer may have closed first.
template <class Stream>
void close_lowest(Stream& stream) {
    error_code ignored;
    beast::get_lowest_layer(stream).shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(stream).close(ignored);
}

template <class Stream>
asio::awaitable<void> refuse(Stream& stream, unsigned status, std::string body, SimContext& sim, std::uint64_t conn) {
    record_event(sim.record.get(), conn, "refused", std::to_string(status));
    http::response<http::string_body> res{static_cast<http::status>(status), 11};
    res.set(http::field::server, "scanner-sim");
    res.set(http::field::content_type, "text/plain");
    if (status == 426) res.set(http::field::upgrade, "websocket");
    res.body() = std::move(body);
    res.keep_alive(false);
    res.prepare_payload();
    // NOLINTNEXTLINE(bugprone-use-after-move): a coroutine frame copy (see the top of this file)
    co_await http::async_write(stream, res, kUseTuple);
    close_lowest(stream);
}

template <class Stream>
asio::awaitable<void> read_client(std::shared_ptr<Connection<Stream>> c) {
    beast::flat_buffer buffer;
    for (;;) {
        auto [ec, n] = co_await c->ws.async_read(buffer, kUseTuple);
        if (ec) break;
        const auto data = buffer.cdata();
        const std::string_view text(static_cast<const char*>(data.data()), std::min<std::size_t>(n, 200));
        record_event(c->sim.record.get(), c->conn, "message", text);
        buffer.consume(n);
    }
    c->client_gone = true;
    c->wake.cancel();
}

// Sleeps until `deadline`; false when the client went away meanwhile.
template <class Stream>
asio::awaitable<bool> sleep_until(Connection<Stream>& c, asio::steady_timer::time_point deadline) {
    if (c.client_gone) co_return false;
    c.wake.expires_at(deadline);
    co_await c.wake.async_wait(kUseTuple);
    co_return !c.client_gone;
}

// A message body of `size` bytes that is a harmless feed text if it were accepted.
std::string padded_ping(std::size_t size) {
    // The JSON text is 15 bytes long and JSON permits trailing whitespace, so padding keeps it
    // valid: a 1 MiB body is the object plus 1,048,561 spaces. A size below 15 would cut the
    // object short.
    std::string body = R"({"type":"ping"})";
    body.resize(size, ' ');
    return body;
}

// One Text message of `size` bytes in frames of 1 MiB, so that only the message size is over a limit.
template <class Stream>
asio::awaitable<bool> write_fragmented(websocket::stream<Stream>& ws, std::uint64_t size) {
    const std::string chunk = padded_ping(kFragmentBytes);
    const std::string spaces(kFragmentBytes, ' ');
    ws.text(true);
    for (std::uint64_t left = size; left > 0;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kFragmentBytes));
        const std::string& data = left == size ? chunk : spaces;
        left -= n;
        auto [ec, written] = co_await ws.async_write_some(left == 0, asio::buffer(data.data(), n), kUseTuple);
        if (ec) co_return false;
    }
    co_return true;
}

// One Text message of `size` bytes as a single frame.
template <class Stream>
asio::awaitable<bool> write_one_frame(websocket::stream<Stream>& ws, std::size_t size) {
    const std::string body = padded_ping(size);
    ws.auto_fragment(false);
    ws.text(true);
    auto [ec, n] = co_await ws.async_write(asio::buffer(body), kUseTuple);
    ws.auto_fragment(true);
    co_return !ec;
}

// Starts the closing handshake and records the client's Close, which the
// handshake reads itself, past the control callback.
template <class Stream>
asio::awaitable<void> close_with(Connection<Stream>& c, std::uint16_t code, std::string_view why) {
    websocket::close_reason reason;
    reason.code = code;
    reason.reason.assign(why.data(), why.size());
    auto [ec] = co_await c.ws.async_close(reason, kUseTuple);
    if (!ec) {
        const auto& theirs = c.ws.reason().reason;
        record_event(c.sim.record.get(), c.conn, "close", std::string_view(theirs.data(), theirs.size()));
    }
}

template <class Stream>
asio::awaitable<bool> ping_with(websocket::stream<Stream>& ws, std::string_view bytes) {
    websocket::ping_data payload;
    payload.assign(bytes.data(), bytes.size());
    auto [ec] = co_await ws.async_ping(payload, kUseTuple);
    co_return !ec;
}

// Sends a TCP reset: the connection ends without a Close frame or a FIN.
template <class Stream>
void reset_lowest(Stream& stream) {
    error_code ignored;
    auto& socket = beast::get_lowest_layer(stream);
    // Linger with a zero timeout makes `close` discard unsent data and send a reset instead of a
    // normal shutdown.
    socket.set_option(asio::socket_base::linger(true, 0), ignored);
    socket.close(ignored);
}

// A server's Text frame of `payload` (unmasked, final), header and all.
std::string text_frame(const std::string& payload) {
    std::string frame(1, '\x81');
    const std::uint64_t size = payload.size();
    if (size < 126) {
        frame.push_back(static_cast<char>(size));
    } else if (size <= 0xffff) {
        frame.push_back(static_cast<char>(126));
        for (int shift = 8; shift >= 0; shift -= 8) frame.push_back(static_cast<char>(size >> shift));
    } else {
        frame.push_back(static_cast<char>(127));
        for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<char>(size >> shift));
    }
    return frame + payload;
}

// The WebSocket side of the players (link.hpp).
template <class Stream>
struct WsLink {
    Connection<Stream>& c;
    SentCounts sent;

    asio::awaitable<bool> send(const FeedText& text) {
        c.ws.text(true);
        auto [ec, n] = co_await c.ws.async_write(asio::buffer(text.text), kUseTuple);
        if (ec) co_return false;
        sent.add(text);
        co_return true;
    }
    asio::awaitable<bool> pause_until(LinkClock::time_point deadline) { co_return co_await sleep_until(c, deadline); }

    // One Text frame written around the WebSocket layer, a few bytes at a time.
    asio::awaitable<bool> trickle(const FeedText& text, std::chrono::milliseconds every, std::uint64_t step_bytes) {
        const std::string frame = text_frame(text.text);
        for (std::size_t at = 0; at < frame.size();) {
            if (at > 0 && !co_await sleep_until(c, LinkClock::now() + every)) co_return false;
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(step_bytes, frame.size() - at));
            auto [ec, written] =
                co_await asio::async_write(c.ws.next_layer(), asio::buffer(frame.data() + at, n), kUseTuple);
            if (ec) co_return false;
            at += n;
        }
        sent.add(text);
        co_return true;
    }
    asio::awaitable<void> wait_gone() { co_await sleep_until(c, asio::steady_timer::time_point::max()); }
    bool gone() const { return c.client_gone; }

    asio::awaitable<bool> act(const Action& action) {
        auto& ws = c.ws;
        switch (action.kind) {
            case ActionKind::binary: {
                ws.binary(true);
                auto [ec, n] = co_await ws.async_write(asio::buffer(action.payload), kUseTuple);
                if (ec) co_return false;
                sent.messages += 1;
                co_return true;
            }
            case ActionKind::ping: co_return co_await ping_with(ws, action.payload);
            case ActionKind::oversize:
                if (!co_await write_fragmented(ws, action.number)) co_return false;
                sent.messages += 1;
                co_return true;
            case ActionKind::bigframe:
                if (!co_await write_one_frame(ws, static_cast<std::size_t>(action.number))) co_return false;
                sent.messages += 1;
                co_return true;
            case ActionKind::garbage: {
                // 0xFF sets every reserved bit and an undefined opcode: no valid frame starts like this.
                static constexpr char kGarbage[] = "\xff\xff\xff\xff not a websocket frame";
                const auto bytes =
                    action.payload.empty() ? asio::buffer(kGarbage, sizeof kGarbage - 1) : asio::buffer(action.payload);
                auto [ec, n] = co_await asio::async_write(ws.next_layer(), bytes, kUseTuple);
                co_return !ec;
            }
            case ActionKind::close:
                co_await close_with(c, static_cast<std::uint16_t>(action.number), action.payload);
                co_return false;
            case ActionKind::drop: co_return false;
            default: co_return true;  // streams are QUIC's
        }
    }

    asio::awaitable<bool> fault(const DrawnFault& drawn) {
        auto& ws = c.ws;
        switch (drawn.kind) {
            case Fault::close: co_await close_with(c, static_cast<std::uint16_t>(drawn.code), "chaos"); co_return false;
            case Fault::reset: reset_lowest(ws); co_return false;
            case Fault::oversize:
                if (drawn.one_frame) {
                    // The client drops the connection as it reads the frame's header: a write
                    // that fails has seen it go, and its end is timed now.
                    if (!co_await write_one_frame(ws, static_cast<std::size_t>(drawn.size))) co_return false;
                } else if (!co_await write_fragmented(ws, drawn.size)) {
                    co_return false;
                }
                // The client ends the connection after an oversized frame or message; wait for it, not for ever.
                co_await sleep_until(c, std::chrono::steady_clock::now() + std::chrono::seconds(10));
                co_return false;
            case Fault::ping: co_return co_await ping_with(ws, drawn.bytes);
            case Fault::binary: {
                ws.binary(true);
                auto [ec, n] = co_await ws.async_write(asio::buffer(drawn.bytes), kUseTuple);
                if (ec) co_return false;
                // A feed message sent as Binary counts as a message; bytes that are no text do not.
                if (drawn.effect) sent.messages += 1;
                co_return true;
            }
            default: co_return true;  // QUIC's own
        }
    }
};

using Request = http::request<http::empty_body>;

// Reads the upgrade request; none when the client left or wrote no valid request.
template <class Stream>
asio::awaitable<std::optional<Request>> read_request(Stream& stream) {
    beast::flat_buffer buffer;
    http::request_parser<http::empty_body> parser;
    parser.header_limit(16 * 1024);
    auto [read_ec, read_n] = co_await http::async_read(stream, buffer, parser, kUseTuple);
    if (read_ec) co_return std::nullopt;
    co_return parser.release();
}

void record_request(const Endpoint& ep, std::uint64_t conn, const std::string& peer, std::optional<std::string> sni,
                    const Request& req) {
    ConnectionRecord rec;
    rec.conn = conn;
    rec.transport = ep.transport;
    rec.peer = peer;
    rec.sni = std::move(sni);
    // Rebuilds the request line; Beast stores the version as 11 for 1.1, hence the division and
    // remainder by 10. Example: `GET /api/ws/scanner HTTP/1.1`.
    rec.request = std::string{req.method_string()} + " " + std::string{req.target()} + " HTTP/" +
                  std::to_string(req.version() / 10) + "." + std::to_string(req.version() % 10);
    for (const auto& field : req) rec.headers.emplace_back(std::string{field.name_string()}, std::string{field.value()});
    record_connection(ep.sim.record.get(), rec);
}

struct Refusal {
    unsigned status;
    std::string body;
};

// Why the request cannot become a feed connection, if it cannot.
std::optional<Refusal> unservable(const SimContext& sim, const Request& req) {
    const std::string_view target = req.target();
    // Compares the path without its query, so `/api/ws/scanner?x=1` matches `/api/ws/scanner`.
    // With no `?`, `find` returns `npos` and the whole target is compared.
    if (target.substr(0, target.find('?')) != sim.options.path) return Refusal{404, "not found\n"};
    if (!websocket::is_upgrade(req)) return Refusal{426, "websocket upgrade required\n"};
    // Takes the full target, query included, unlike the path test.
    if (!request_authorized(sim.options.api_key, target)) return Refusal{401, "unauthorized\n"};
    return std::nullopt;
}

// Accepts the upgrade and records "open"; null when the handshake failed.
template <class Stream>
asio::awaitable<std::shared_ptr<Connection<Stream>>> upgrade(Stream stream, SimContext& sim, std::uint64_t conn,
                                                             const Request& req) {
    auto c = std::make_shared<Connection<Stream>>(std::move(stream), sim, conn);
    c->ws.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(http::field::server, "scanner-sim"); }));
    c->ws.read_message_max(1 << 20);
    c->ws.auto_fragment(true);
    c->ws.write_buffer_bytes(kFragmentBytes);
    c->ws.control_callback([record = sim.record.get(), conn](websocket::frame_type kind, beast::string_view payload) {
        const char* event = kind == websocket::frame_type::ping   ? "ping"
                            : kind == websocket::frame_type::pong ? "pong"
                                                                  : "close";
        record_event(record, conn, event, payload);
    });
    auto [accept_ec] = co_await c->ws.async_accept(req, kUseTuple);
    if (accept_ec) co_return nullptr;
    record_event(sim.record.get(), conn, "open");
    co_return c;
}

// Refuses a request the endpoint cannot serve, else upgrades it; null when no feed connection came of it.
template <class Stream>
asio::awaitable<std::shared_ptr<Connection<Stream>>> refuse_or_upgrade(Stream stream, SimContext& sim, std::uint64_t conn,
                                                                       const Request& req) {
    if (auto refusal = unservable(sim, req)) {
        co_await refuse(stream, refusal->status, refusal->body, sim, conn);
        co_return nullptr;
    }
    co_return co_await upgrade(std::move(stream), sim, conn, req);
}

// Holds the request unanswered until the client leaves (under chaos the calm
// may end it first).
template <class Stream>
asio::awaitable<void> stall(Stream& stream, ChaosSession* chaos) {
    if (chaos) chaos->end_now = [&stream] { close_lowest(stream); };
    co_await wait_until_gone(stream);
    if (chaos) chaos->end_now = nullptr;
}

// Reads the request, then carries out the connection's plan: a refusal or a
// stall, else the upgrade and the scenario or the market with faults.
template <class Stream>
asio::awaitable<void> serve_stream(std::shared_ptr<Endpoint> ep, Stream stream, std::string peer,
                                   std::optional<std::string> sni, ChaosSession* chaos) {
    SimContext& sim = ep->sim;
    // NOLINTNEXTLINE(bugprone-use-after-move): a coroutine frame copy (see the top of this file)
    auto req = co_await read_request(stream);
    if (!req) co_return;
    // Under chaos the attempt was counted as it arrived; else a request makes a connection.
    const std::uint64_t conn = chaos ? chaos->conn : next_connection(sim);
    record_request(*ep, conn, peer, std::move(sni), *req);

    const ConnectionPlan plan = plan_connection(sim, conn, chaos, false);
    switch (plan.opening) {
        case Opening::refuse:
            co_await refuse(stream, static_cast<unsigned>(plan.status),
                            plan.scripted ? "refused by scenario\n" : "unauthorized\n", sim, conn);
            co_return;
        case Opening::stall: co_await stall(stream, chaos); co_return;
        case Opening::serve: break;
    }
    auto c = co_await refuse_or_upgrade(std::move(stream), sim, conn, *req);
    if (!c) co_return;

    // A deaf server never reads: Close frames from the client go unanswered.
    if (!plan.deaf) asio::co_spawn(c->ws.get_executor(), read_client(c), asio::detached);
    WsLink<Stream> link{*c};
    if (plan.chaos) {
        co_await play_chaos(link, *plan.chaos);
    } else {
        co_await play_section(link, sim, *plan.section, plan.first_action);
    }
    record_event(sim.record.get(), conn, "end", sent_counts(link.sent));
    close_lowest(c->ws);
}

// The request on the bare socket (ws) or once the TLS handshake is done (wss).
asio::awaitable<void> serve_transport(std::shared_ptr<Endpoint> ep, tcp::socket socket, std::string peer,
                                      ChaosSession* chaos) {
    if (!ep->tls) {
        co_await serve_stream(ep, std::move(socket), std::move(peer), std::nullopt, chaos);
        co_return;
    }
    ssl::stream<tcp::socket> stream(std::move(socket), *ep->tls);
    auto [handshake_ec] = co_await stream.async_handshake(ssl::stream_base::server, kUseTuple);
    if (handshake_ec) co_return;
    std::optional<std::string> sni;
    if (const char* name = SSL_get_servername(stream.native_handle(), TLSEXT_NAMETYPE_host_name)) sni = name;
    co_await serve_stream(ep, std::move(stream), std::move(peer), std::move(sni), chaos);
}

asio::awaitable<void> serve(std::shared_ptr<Endpoint> ep, tcp::socket socket) {
    error_code ec;
    const auto remote = socket.remote_endpoint(ec);
    const std::string peer = ec ? std::string{"?"} : endpoint_text(remote);
    socket.set_option(tcp::no_delay(true), ec);
    SimContext& sim = ep->sim;
    // Under chaos an attempt counts from its arrival, before any handshake.
    std::unique_ptr<ChaosSession> chaos;
    if (sim.chaos) chaos = chaos_attempt(*sim.chaos, next_connection(sim), ep->transport, peer);
    co_await serve_transport(ep, std::move(socket), peer, chaos.get());
    // A feed connection records its own end, with what it sent.
    if (chaos && !chaos->open) record_event(sim.record.get(), chaos->conn, "end", sent_counts(SentCounts{}));
}

asio::awaitable<void> accept_loop(std::shared_ptr<Endpoint> ep) {
    for (;;) {
        auto [ec, socket] = co_await ep->acceptor.async_accept(kUseTuple);
        if (ec == asio::error::operation_aborted) co_return;
        if (ec) {
            // Out of descriptors or similar: try again shortly instead of spinning.
            asio::steady_timer pause(ep->acceptor.get_executor(), std::chrono::milliseconds(100));
            co_await pause.async_wait(kUseTuple);
            continue;
        }
        asio::co_spawn(ep->acceptor.get_executor(), serve(ep, std::move(socket)), asio::detached);
    }
}

Result<std::unique_ptr<ssl::context>> make_tls(const SimOptions& options) {
    auto tls = std::make_unique<ssl::context>(ssl::context::tls_server);
    error_code ec;
    tls->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                         ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1,
                     ec);
    // Any certificate a test hands over is served, weak ones (RSA-1024, SHA-1) included:
    // judging it is the client's part.
    SSL_CTX_set_security_level(tls->native_handle(), 0);
    tls->use_certificate_chain_file(options.cert_path, ec);
    if (ec) return fail("cannot load certificate " + options.cert_path + ": " + ec.message());
    tls->use_private_key_file(options.key_path, ssl::context::pem, ec);
    if (ec) return fail("cannot load key " + options.key_path + ": " + ec.message());
    return tls;
}

}  // namespace

Result<std::uint16_t> start_ws_endpoint(asio::io_context& io, SimContext& sim) {
    const SimOptions& options = sim.options;
    const std::string where = options.host + " port " + std::to_string(options.port);
    error_code ec;
    const auto address = asio::ip::make_address(options.host, ec);
    if (ec) return fail("cannot listen on " + where + ": not an IP address");
    std::unique_ptr<ssl::context> tls;
    // The certificate path alone selects wss; without it the key path is ignored.
    if (!options.cert_path.empty()) {
        auto made = make_tls(options);
        if (!made) return made.error();
        tls = std::move(*made);
    }
    // Worked out before the next statement moves `tls` away.
    std::string transport = tls ? "wss" : "ws";
    auto ep = std::make_shared<Endpoint>(Endpoint{sim, tcp::acceptor(io), std::move(tls), std::move(transport)});
    const tcp::endpoint endpoint(address, options.port);
    if (ep->acceptor.open(endpoint.protocol(), ec); ec) return fail("cannot listen on " + where + ": " + ec.message());
    // Has to precede `bind` to take effect. It lets a restarted simulator take its port again
    // while old connections linger in TIME_WAIT.
    ep->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (ep->acceptor.bind(endpoint, ec); ec) return fail("cannot listen on " + where + ": " + ec.message());
    if (ep->acceptor.listen(asio::socket_base::max_listen_connections, ec); ec)
        return fail("cannot listen on " + where + ": " + ec.message());
    // Read back from the socket because configured port 0 makes the system choose one.
    const std::uint16_t port = ep->acceptor.local_endpoint(ec).port();
    // The loop first runs when `io` does; clients that connect earlier wait in the listen queue.
    asio::co_spawn(io, accept_loop(ep), asio::detached);
    return port;
}

}  // namespace vornel::sim
