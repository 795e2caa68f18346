#include "quic_endpoint.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "auth.hpp"
#include "chaos_play.hpp"
#include "connection_plan.hpp"
#include "feed/quic/client.hpp"
#include "feed_server/encode.hpp"
#include "feed_server/quic_server.hpp"
#include "link.hpp"
#include "market_feed.hpp"
#include "scenario_play.hpp"

namespace vornel::sim {
namespace {

namespace asio = boost::asio;
using udp = asio::ip::udp;
using quic::ConnectionPtr;

constexpr std::size_t kMaxAuthLine = std::size_t{64} * 1024;
constexpr std::size_t kChunkBytes = 1 << 20;
const std::string kOkReply = "{\"type\":\"auth\",\"status\":\"ok\"}\n";
// A stalled auth keeps the connection up with a PING this often (well inside any idle timeout).
constexpr auto kStallKeepAlive = std::chrono::seconds(1);

std::string refusal_line(std::uint64_t status) {
    return "{\"type\":\"auth\",\"status\":\"error\",\"code\":" + std::to_string(status) +
           ",\"message\":\"invalid api key\"}\n";
}

// A reply line of exactly `size` bytes (before the line feed) that holds the marker when it can.
std::string sized_reply(std::size_t size) {
    std::string line = "{\"status\":\"ok\",\"pad\":\"";
    const std::string tail = "\"}";
    // The object without padding takes 22 + 2 = 24 bytes, so size 30 gets six x characters. Sizes
    // 4 to 23 hold just the quoted marker and spaces, and smaller ones only spaces.
    if (size >= line.size() + tail.size()) {
        line.append(size - line.size() - tail.size(), 'x');
        line += tail;
    } else if (size >= 4) {
        line = "\"ok\"";
        line.append(size - 4, ' ');
    } else {
        line.assign(size, ' ');
    }
    return line + "\n";
}

// Four bytes, most significant first: 300 is 0x0000012c and gives 00 00 01 2c. A length above 32
// bits is clamped to the largest value instead of wrapping to a small one.
std::string length_prefix(std::uint64_t length) {
    const auto value = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, 0xffffffffu));
    std::string prefix(4, '\0');
    prefix[0] = static_cast<char>(value >> 24);
    prefix[1] = static_cast<char>(value >> 16);
    prefix[2] = static_cast<char>(value >> 8);
    prefix[3] = static_cast<char>(value);
    return prefix;
}

struct Session {
    SimContext& sim;
    ConnectionPtr conn;
    std::uint64_t index = 0;
    std::optional<int64_t> open_stream;  // the stream "part" left unfinished
    SentCounts sent;
};

// Writes `chunks` on a new stream and finishes it, unless `finish` is false. False when
// the connection is gone; a stream the client stopped reading is no reason to stop.
asio::awaitable<bool> send_stream(Session& s, std::vector<std::string> chunks, bool finish = true) {
    auto stream = co_await s.conn->open_uni_stream();
    if (!stream) co_return false;
    bool whole = true;
    for (std::size_t i = 0; i < chunks.size() && whole; ++i) {
        const bool last = i + 1 == chunks.size();
        // The finish flag goes out with the last chunk, so the list needs at least one entry for
        // the stream to be finished. A failed write ends the loop, but the result depends only on
        // whether the connection is closed.
        whole = static_cast<bool>(co_await s.conn->write_all(*stream, std::move(chunks[i]), finish && last));
    }
    s.conn->release_stream(*stream);
    co_return !s.conn->closed();
}

// Writes `bytes` on the session's open stream, opening it first when there is
// none, and finishes it when `finish`. False when the connection is gone.
asio::awaitable<bool> write_open_stream(Session& s, std::string bytes, bool finish) {
    if (!s.open_stream) {
        auto stream = co_await s.conn->open_uni_stream();
        if (!stream) co_return false;
        s.open_stream = *stream;
    }
    const int64_t stream = *s.open_stream;
    // A stream the client stopped reading is no reason to stop.
    (void)co_await s.conn->write_all(stream, std::move(bytes), finish);
    if (finish) {
        s.conn->release_stream(stream);
        s.open_stream.reset();
    }
    co_return !s.conn->closed();
}

asio::awaitable<bool> send_message(Session& s, const FeedText& text) {
    std::vector<std::string> chunks{length_prefix(text.text.size()) + text.text};
    if (!co_await send_stream(s, std::move(chunks))) co_return false;
    s.sent.add(text);
    co_return true;
}

// A message of `size` bytes whose length prefix says so, written in chunks.
asio::awaitable<bool> send_sized(Session& s, std::uint64_t size) {
    std::vector<std::string> chunks{length_prefix(size)};
    std::string first = R"({"type":"ping"})";
    for (std::uint64_t left = size; left > 0;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kChunkBytes));
        std::string chunk = chunks.size() == 1 ? first : std::string();
        chunk.resize(n, ' ');
        chunks.push_back(std::move(chunk));
        left -= n;
    }
    if (!co_await send_stream(s, std::move(chunks))) co_return false;
    s.sent.messages += 1;
    co_return true;
}

// The auth message: one line on the first bidirectional stream.
asio::awaitable<std::optional<std::string>> read_auth_line(quic::Connection& conn, int64_t stream) {
    std::string line;
    char buffer[4096];
    for (;;) {
        auto n = co_await conn.read_some(stream, buffer);
        if (!n || *n == 0) co_return std::nullopt;
        line.append(buffer, *n);
        if (auto end = line.find('\n'); end != std::string::npos) {
            line.resize(end);
            co_return line;
        }
        if (line.size() > kMaxAuthLine) co_return std::nullopt;
    }
}

// Answers the auth with a refusal and waits for the client to leave.
asio::awaitable<void> refuse(SimContext& sim, quic::Connection& conn, int64_t stream, std::uint64_t index,
                             std::uint64_t status) {
    record_event(sim.record.get(), index, "refused", std::to_string(status));
    std::string line = refusal_line(status);
    (void)co_await conn.write_all(stream, std::move(line), false);
    co_await conn.sleep_until(quic::Clock::time_point::max());
}

// The stream is kept with the line because the reply has to go back on the same stream.
struct Auth {
    int64_t stream = 0;
    std::string line;
};

// The handshake, the client's bidirectional stream and its auth line; none when any fails.
asio::awaitable<std::optional<Auth>> receive_auth(ConnectionPtr conn) {
    if (!co_await conn->handshake()) co_return std::nullopt;
    auto stream = co_await conn->accept_bidi_stream();
    if (!stream) co_return std::nullopt;
    auto line = co_await read_auth_line(*conn, *stream);
    if (!line) {
        conn->close();
        co_return std::nullopt;
    }
    // Has to follow the reading of the line, as the server wants nothing more from the client on
    // this stream.
    conn->ignore_stream_input(*stream);
    co_return Auth{*stream, std::move(*line)};
}

void record_auth(SimContext& sim, const quic::Connection& conn, std::uint64_t index, const std::string& peer,
                 const std::string& line) {
    ConnectionRecord rec;
    rec.conn = index;
    rec.transport = "quic";
    rec.peer = peer;
    rec.request = line;
    if (std::string name = conn.requested_server_name(); !name.empty()) rec.sni = std::move(name);
    record_connection(sim.record.get(), rec);
}

// The QUIC side of the players (link.hpp).
struct QuicLink {
    // Borrowed from the coroutine that serves the connection, so the link must not outlive it.
    Session& s;

    asio::awaitable<bool> send(const FeedText& text) { co_return co_await send_message(s, text); }
    asio::awaitable<bool> pause_until(LinkClock::time_point deadline) { co_return co_await s.conn->sleep_until(deadline); }
    asio::awaitable<void> wait_gone() { co_await s.conn->sleep_until(quic::Clock::time_point::max()); }
    bool gone() const { return s.conn->closed(); }

    // One stream, its length prefix and the text, a few bytes at a time.
    asio::awaitable<bool> trickle(const FeedText& text, std::chrono::milliseconds every, std::uint64_t step_bytes) {
        const std::string bytes = length_prefix(text.text.size()) + text.text;
        auto stream = co_await s.conn->open_uni_stream();
        if (!stream) co_return false;
        for (std::size_t at = 0; at < bytes.size();) {
            if (at > 0 && !co_await s.conn->sleep_until(LinkClock::now() + every)) co_return false;
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(step_bytes, bytes.size() - at));
            // A stream the client stopped reading is no reason to stop.
            (void)co_await s.conn->write_all(*stream, bytes.substr(at, n), at + n == bytes.size());
            if (s.conn->closed()) co_return false;
            at += n;
        }
        s.conn->release_stream(*stream);
        s.sent.add(text);
        co_return true;
    }

    // One stream of these bytes, finished or not; false when the connection is gone.
    asio::awaitable<bool> stream_of(std::string bytes, bool finish) {
        std::vector<std::string> chunks{std::move(bytes)};
        co_return co_await send_stream(s, std::move(chunks), finish);
    }

    asio::awaitable<bool> act(const Action& action) {
        switch (action.kind) {
            case ActionKind::binary:
                if (!co_await stream_of(action.payload, true)) co_return false;
                s.sent.messages += 1;
                co_return true;
            case ActionKind::oversize:
            case ActionKind::bigframe: co_return co_await send_sized(s, action.number);
            case ActionKind::garbage: {
                // "garbage-hex" bytes as given, else a stream that ends inside its length prefix.
                std::string bytes = action.payload.empty() ? std::string(2, '\0') : action.payload;
                co_return co_await stream_of(std::move(bytes), true);
            }
            case ActionKind::close: s.conn->close(action.number, action.payload); co_return false;
            case ActionKind::drop: s.conn->abandon(); co_return false;
            case ActionKind::part: co_return co_await write_open_stream(s, action.payload, false);
            case ActionKind::finish: co_return co_await write_open_stream(s, action.payload, true);
            default: co_return true;  // ping: QUIC has no application ping
        }
    }

    asio::awaitable<bool> fault(const DrawnFault& drawn) {
        switch (drawn.kind) {
            case Fault::close: s.conn->close(drawn.code, "chaos"); co_return false;
            case Fault::reset: s.conn->disconnect(); co_return false;
            case Fault::oversize: co_return co_await stream_of(length_prefix(drawn.size) + std::string(64, ' '), true);
            case Fault::truncate:
            case Fault::stall_stream:
                co_return co_await stream_of(length_prefix(drawn.size) + drawn.bytes, drawn.kind == Fault::truncate);
            case Fault::ping: {
                const FeedText text{drawn.bytes, 0};
                co_return co_await send_message(s, text);
            }
            case Fault::binary: co_return co_await stream_of(length_prefix(drawn.bytes.size()) + drawn.bytes, true);
            default: co_return true;  // the WebSocket's own
        }
    }
};

// Reads the auth, then carries out the connection's plan: a refusal or a
// stall, else the key check, the reply and the scenario or the market with faults.
asio::awaitable<void> serve_session(Session& s, ChaosSession* chaos, const std::string& peer) {
    SimContext& sim = s.sim;
    quic::Connection& conn = *s.conn;
    auto auth = co_await receive_auth(s.conn);
    if (!auth) co_return;
    // Under chaos the attempt was counted as it arrived; else an auth message makes a connection.
    if (!chaos) s.index = next_connection(sim);
    record_auth(sim, conn, s.index, peer, auth->line);

    const ConnectionPlan plan = plan_connection(sim, s.index, chaos, true);
    switch (plan.opening) {
        case Opening::stall:
            // Alive at the transport, silent above it: the client must give up on the reply itself.
            if (plan.keep_alive) conn.keep_alive(kStallKeepAlive);
            co_await conn.sleep_until(quic::Clock::time_point::max());
            // Under chaos the attempt records its end itself.
            if (!chaos) record_event(sim.record.get(), s.index, "end", sent_counts(s.sent));
            co_return;
        case Opening::refuse: co_await refuse(sim, conn, auth->stream, s.index, plan.status); co_return;
        case Opening::serve: break;
    }
    if (!auth_message_accepted(sim.options.api_key, auth->line)) {
        co_await refuse(sim, conn, auth->stream, s.index, 401);
        co_return;
    }
    const std::string reply = plan.reply_bytes ? sized_reply(static_cast<std::size_t>(*plan.reply_bytes)) : kOkReply;
    if (!co_await conn.write_all(auth->stream, reply, false)) co_return;
    record_event(sim.record.get(), s.index, "open");

    QuicLink link{s};
    if (plan.chaos) {
        co_await play_chaos(link, *plan.chaos);
        co_return;
    }
    co_await play_section(link, sim, *plan.section, plan.first_action);
    record_event(sim.record.get(), s.index, "end", sent_counts(s.sent));
    conn.close();
}

asio::awaitable<void> serve(SimContext& sim, ConnectionPtr conn) {
    const std::string peer = endpoint_text(conn->peer());
    // Under chaos an attempt counts from its arrival, before any handshake.
    std::unique_ptr<ChaosSession> chaos;
    if (sim.chaos) {
        chaos = chaos_attempt(*sim.chaos, next_connection(sim), "quic", peer);
        // The calm closes a stalled auth or a connection a stalled stream may still hold.
        chaos->end_now = [weak = std::weak_ptr<quic::Connection>(conn)] {
            if (auto c = weak.lock()) c->close(0, "calm");
        };
    }
    Session s{sim, conn, chaos ? chaos->conn : 0};
    co_await serve_session(s, chaos.get(), peer);
    // Every chaos attempt records its end, with what it sent.
    if (chaos) {
        record_event(sim.record.get(), s.index, "end", sent_counts(s.sent));
        conn->close();
    }
}

quic::Limits server_limits(const QuicEndpointSettings& settings) {
    quic::Limits limits;
    limits.idle_timeout = settings.idle_timeout;
    limits.max_streams_bidi = 1;  // the auth stream
    limits.max_stream_data_bidi_remote = kMaxAuthLine * 2;
    limits.max_data = kMaxAuthLine * 4;
    return limits;
}

}  // namespace

Result<std::uint16_t> start_quic_endpoint(asio::io_context& io, SimContext& sim, QuicEndpointSettings settings) {
    const SimOptions& options = sim.options;
    const std::string where = options.host + " UDP port " + std::to_string(options.quic_port.value_or(0));
    boost::system::error_code ec;
    const auto address = asio::ip::make_address(options.host, ec);
    if (ec) return fail("cannot listen on " + where + ": not an IP address");
    auto credentials = quic::server_credentials(options.cert_path, options.key_path);
    if (!credentials) return fail("QUIC: " + credentials.error().text);
    quic::ServerOptions server{std::string(kQuicAlpn), *credentials, server_limits(settings)};
    auto executor = io.get_executor();
    auto listener = quic::Listener::open(
        executor, udp::endpoint(address, options.quic_port.value_or(0)), std::move(server),
        [executor, &sim](ConnectionPtr conn) { asio::co_spawn(executor, serve(sim, std::move(conn)), asio::detached); });
    if (!listener) return fail("cannot listen on " + where + ": " + listener.error().text);
    return (*listener)->local_endpoint().port();
}

}  // namespace vornel::sim
