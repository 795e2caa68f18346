#pragma once
// Chaos: the simulated market interleaved with faults drawn at random from a
// seeded schedule, on every transport, for soak tests of the client.
//
// Every connection attempt, counted from 0 over every transport, draws its
// faults from the seed and its own number. Its first draw is from every kind
// the transport knows: a refusal or a stall is played at the handshake, any
// other kind becomes the connection's first fault. A connection that was
// accepted streams the market (which moves on from one connection to the
// next) and plays a fault every `every` seconds on average (0.5 to 1.5 times
// it), each drawn from the kinds that can happen on an open connection, until
// one of them ends it.
//
// The simulator keeps, per connection, the rows and the after-hours list a
// correct client shows after applying exactly the messages that connection
// delivered: messages written whole, not those a fault cut or spoiled. A
// fresh connection starts with a snapshot, so once its snapshot is out the
// view is exact.
//
// Two signals end the chaos: "calm" stops drawing faults, ends a silence at
// once and closes every connection whose handshake is being stalled or whose
// client may still be held up by a stalled stream; new connections get the
// plain market. "Freeze" then stops the market: each connection finishes the
// message it is writing and sends nothing more, and the view of the newest
// open connection is printed as one JSON line (again whenever a newer one
// settles):
//
//   {"state":{"conn":7,"transport":"ws","messages":812,"rows_known":true,
//    "afterhours_known":true,"symbols":[{row},…],"afterhours":[{row},…]}}
//
// "symbols" is in symbol order; rows are written as the feed writes them.
// With no open connection "conn" is null and the lists are empty.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "market.hpp"
#include "market_feed.hpp"
#include "record.hpp"
#include "state/rows.hpp"
#include "state/ws_message.hpp"

namespace vornel::sim {

enum class Fault {
    close,         // ws: a Close frame; QUIC: CONNECTION_CLOSE with an application error code
    reset,         // ws: a TCP reset; QUIC: a connection close without a message (transport, no error)
    refuse,        // ws: the upgrade answered 401; QUIC: the auth answered with a refusal line
    stall,         // ws: the upgrade never answered; QUIC: the auth never answered
    silence,       // nothing sent for a while; the connection stays
    garbage,       // a feed text that does not decode
    oversize,      // ws: a frame or a message over the client's limits; QUIC: a length over 2,000,000
    truncate,      // QUIC: a stream that ends inside its message
    stall_stream,  // QUIC: a stream left unfinished while later ones go on
    ping,          // ws: a Ping frame with a payload; QUIC: a ping text with extra members
    binary,        // ws: a Binary message; QUIC: a message that is not UTF-8
    replace,       // a snapshot that replaces every row, leaving some symbols out
};

std::string_view fault_name(Fault fault);

using ChaosClock = std::chrono::steady_clock;

// What a correct client shows after the messages it was given whole.
struct ClientView {
    bool rows_known = false;        // a snapshot was delivered on this connection
    bool afterhours_known = false;  // an after-hours list was delivered on this connection
    std::unordered_map<std::string, SymbolRow> rows;
    std::vector<AhRow> afterhours;
};

void apply_to_view(ClientView& view, const WsMessage& message);

struct ChaosSession;

struct ChaosControl {
    std::uint64_t seed = 0;
    ChaosClock::duration every{std::chrono::seconds(5)};
    FeedPlan plan;
    Market market;  // where the next connection's market starts
    RecordFile* record = nullptr;
    std::function<void(const std::string&)> print;  // one line of output (the frozen state)
    bool calm = false;
    bool frozen = false;
    std::map<std::uint64_t, ChaosSession*> sessions;  // attempts under way, by number
    std::optional<std::uint64_t> printed;             // the connection whose view was printed last
};

// One connection attempt under chaos.
struct ChaosSession {
    ChaosControl& control;
    std::uint64_t conn;
    bool quic;
    std::string transport;  // "ws", "wss", "quic"
    std::mt19937_64 rng;
    Fault first;  // the attempt's first draw
    ClientView view;
    std::uint64_t delivered = 0;  // messages given whole
    bool open = false;            // the feed started
    bool settled = false;         // frozen: sends nothing more
    bool handshake_stalled = false;
    ChaosClock::time_point held_until{};  // a stalled stream may hold the client's later messages until then
    std::function<void()> end_now;        // ends the connection at once, if set

    ChaosSession(ChaosControl& control, std::uint64_t conn, bool quic, std::string transport);
    ~ChaosSession();
    ChaosSession(const ChaosSession&) = delete;
    ChaosSession& operator=(const ChaosSession&) = delete;
};

// A new attempt: draws its first fault and records "accept" (detail: the
// transport and the client's address).
std::unique_ptr<ChaosSession> chaos_attempt(ChaosControl& control, std::uint64_t conn, std::string transport,
                                            std::string_view peer);

// True for the faults played at the handshake (refuse, stall).
bool handshake_fault(Fault fault);
// The next fault of an open connection.
Fault chaos_next_fault(ChaosSession& session);
// Time from now to the next fault.
ChaosClock::duration chaos_gap(ChaosSession& session);
// How long a silence lasts: 0.5 to 2 times `every`, at most 20 s (under the QUIC idle timeout).
ChaosClock::duration chaos_silence(ChaosSession& session);

void record_fault(const ChaosSession& session, std::string_view detail);

// A fault with every particular drawn, for the connection's link to carry out
// as it is (link.hpp) and the chaos player to account for (chaos_play.hpp).
struct DrawnFault {
    Fault kind = Fault::reset;
    std::uint64_t code = 0;  // close: ws a Close code, QUIC an application error code
    // oversize: the bytes of the frame, the message or the length prefix, over the client's limit;
    // truncate, stall-stream: the whole message's length, of which `bytes` is sent
    std::uint64_t size = 0;
    bool one_frame = false;           // ws oversize: one frame over the frame limit, else a message in 1 MiB frames
    ChaosClock::duration length{};    // silence: how long
    std::string bytes;                // garbage, ping, binary: the text or payload; truncate, stall-stream: the half sent
    std::optional<WsMessage> effect;  // what a correct client applies from `bytes`, once they were sent
    std::vector<FeedPart> parts;      // sent as usual after `bytes`: the replacing snapshot, the rest of a tick
};

// Draws the particulars of `fault` from the session's generator (and, for a
// binary update, the market's next tick) and records it. A stalled stream
// holds the client's later messages for a while (ChaosSession::held_until).
DrawnFault chaos_draw(ChaosSession& session, MarketFeed& feed, Fault fault);

// The feed started on this connection.
void chaos_opened(ChaosSession& session);
// A message was given whole to the client.
void chaos_delivered(ChaosSession& session, const WsMessage& message);
// The connection stopped sending because of the freeze.
void chaos_settled(ChaosSession& session);
// The connection's market, for the next connection to go on from.
void chaos_keep_market(ChaosSession& session, const Market& market);

// The two signals.
void chaos_calm(ChaosControl& control);
void chaos_freeze(ChaosControl& control);

// The JSON line of the frozen state (see above); null `session`: no open connection.
std::string chaos_state_line(const ChaosSession* session);

// Texts for faults. Rows in them that must never be applied carry figures far
// from the market's (a price 37% off, a count of highs over 1000), so that a
// client that applied one shows it.
struct FaultText {
    std::string bytes;
    std::optional<WsMessage> effect;  // what a correct client applies; none: dropped
};

Update poisoned_update(const Market& market, std::mt19937_64& rng, std::size_t rows = 5);
// A text that does not decode: a poisoned update cut short, with a row that
// fails, with an unknown tag, or words that are no JSON.
std::string garbage_text(const Market& market, std::mt19937_64& rng);
// The market's rows without 10 to 30% of its symbols.
Snapshot replacement_snapshot(const Market& market, std::mt19937_64& rng);
// A ping payload of at most 125 bytes: an update of one row with its
// required figures only (the client applies it: the row loses its optional
// figures), a text that is no feed message, or bytes that are not UTF-8.
FaultText ping_payload(const Market& market, std::mt19937_64& rng);
// A poisoned update with a byte that is not UTF-8.
std::string not_utf8_text(const Market& market, std::mt19937_64& rng);

}  // namespace vornel::sim
