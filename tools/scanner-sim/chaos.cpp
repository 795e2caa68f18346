/*
 * Draws random faults for feed connections and tracks what each client should hold as a result.
 * chaos_attempt makes a session with its own generator; chaos_draw turns a fault kind into bytes,
 * sizes or message parts for the caller to play, and records it. The caller reports back through
 * chaos_opened, chaos_delivered and chaos_settled, and the delivered messages build up the view
 * that chaos_state_line prints. All sessions share one ChaosControl, which holds the registry, the
 * market and the calm and freeze flags, and must outlive them.
 */
#include "chaos.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <span>
#include <type_traits>
#include <utility>
#include <variant>

#include "feed/quic/stream_reading.hpp"
#include "feed/ws/frame_scan.hpp"
#include "feed_server/encode.hpp"

namespace vornel::sim {
namespace {

// Faults are drawn by index, so adding or reordering entries changes what a given seed plays. The
// truncate and stall_stream kinds appear only in the QUIC table.
constexpr std::array kWsFaults{Fault::close,   Fault::reset,    Fault::refuse, Fault::stall,  Fault::silence,
                               Fault::garbage, Fault::oversize, Fault::ping,   Fault::binary, Fault::replace};
constexpr std::array kQuicFaults{Fault::close,        Fault::reset,   Fault::refuse,   Fault::stall,
                                 Fault::silence,      Fault::garbage, Fault::oversize, Fault::truncate,
                                 Fault::stall_stream, Fault::ping,    Fault::binary,   Fault::replace};

// The WebSocket protocol allows at most 125 bytes of payload in a control frame.
constexpr std::size_t kMaxPingPayload = 125;
constexpr auto kLongestSilence = std::chrono::seconds(20);
// The client skips a stalled stream after 30 s while later ones wait; until
// then (and a margin) the messages behind it may not have reached it.
constexpr auto kStalledStreamHold = std::chrono::seconds(35);

double uniform(std::mt19937_64& rng, double low, double high) {
    return std::uniform_real_distribution<double>(low, high)(rng);
}
// Needs n of at least 1: with 0, n - 1 would wrap round to the largest size.
std::size_t pick(std::mt19937_64& rng, std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); }

std::span<const Fault> faults_of(bool quic) {
    if (quic) return kQuicFaults;
    return kWsFaults;
}

// Draws again until the kind is allowed, so the remaining kinds stay equally likely. Both tables
// hold kinds outside the handshake, without which this would not end.
Fault draw(std::mt19937_64& rng, bool quic, bool handshake_too) {
    const auto kinds = faults_of(quic);
    for (;;) {
        const Fault fault = kinds[pick(rng, kinds.size())];
        if (handshake_too || !handshake_fault(fault)) return fault;
    }
}

ChaosClock::duration scaled(ChaosClock::duration every, double factor) {
    return std::chrono::duration_cast<ChaosClock::duration>(std::chrono::duration<double>(every) * factor);
}

// A price far from the market's, in the market's own steps.
double poisoned_price(double last) {
    // A last of 10.00 gives 13.70, in cents; 0.50 gives 0.685, kept to four decimals because it is
    // below 1. A price of 0 is lifted to 0.01 first and gives 0.0137, so the result still differs.
    const double x = std::max(last, 0.01) * 1.37;
    return x >= 1.0 ? std::round(x * 100.0) / 100.0 : std::round(x * 10000.0) / 10000.0;
}

std::string text_of(const WsMessage& message) { return encode_ws_message(message); }

}  // namespace

std::string_view fault_name(Fault fault) {
    switch (fault) {
        case Fault::close: return "close";
        case Fault::reset: return "reset";
        case Fault::refuse: return "refuse";
        case Fault::stall: return "stall";
        case Fault::silence: return "silence";
        case Fault::garbage: return "garbage";
        case Fault::oversize: return "oversize";
        case Fault::truncate: return "truncate";
        case Fault::stall_stream: return "stall-stream";
        case Fault::ping: return "ping";
        case Fault::binary: return "binary";
        case Fault::replace: return "replace";
    }
    return "?";
}

bool handshake_fault(Fault fault) { return fault == Fault::refuse || fault == Fault::stall; }

// A snapshot replaces all rows, while an update only adds or overwrites whole rows and never
// removes one. An update alone does not make the rows known. After-hours lists are replaced whole,
// and a ping changes nothing. If a symbol occurs twice in a message, the later row wins.
void apply_to_view(ClientView& view, const WsMessage& message) {
    std::visit(
        [&](const auto& m) {
            using T = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<T, Snapshot>) {
                view.rows.clear();
                for (const auto& row : m.symbols) view.rows.insert_or_assign(row.sym.str(), row);
                view.rows_known = true;
            } else if constexpr (std::is_same_v<T, Update>) {
                for (const auto& row : m.symbols) view.rows.insert_or_assign(row.sym.str(), row);
            } else if constexpr (std::is_same_v<T, AfterHoursGainers>) {
                view.afterhours = m.symbols;
                view.afterhours_known = true;
            }
        },
        message);
}

ChaosSession::ChaosSession(ChaosControl& control_, std::uint64_t conn_, bool quic_, std::string transport_)
    : control(control_), conn(conn_), quic(quic_), transport(std::move(transport_)) {
    // Each attempt's draws depend on the seed and its number only.
    std::seed_seq seq{static_cast<std::uint32_t>(control.seed), static_cast<std::uint32_t>(control.seed >> 32),
                      static_cast<std::uint32_t>(conn), static_cast<std::uint32_t>(conn >> 32)};
    // seed_seq works on 32-bit words, so both 64-bit numbers go in as two halves; without the
    // upper halves, seeds that differ only there would give the same draws.
    rng.seed(seq);
    // The only draw that may give a handshake fault; the later ones exclude them.
    first = draw(rng, quic, true);
    // The registry holds a plain pointer, which the destructor removes. The session must therefore
    // stay at one address, and connection numbers must not repeat among live sessions.
    control.sessions[conn] = this;
}

ChaosSession::~ChaosSession() { control.sessions.erase(conn); }

std::unique_ptr<ChaosSession> chaos_attempt(ChaosControl& control, std::uint64_t conn, std::string transport,
                                            std::string_view peer) {
    // Read before the next line moves the string away.
    const bool quic = transport == "quic";
    // The constructor has already made the first draw. During the calm a handshake fault is
    // replaced by a second draw from the same generator.
    auto session = std::make_unique<ChaosSession>(control, conn, quic, std::move(transport));
    // After the calm every connection gets the plain market.
    if (control.calm && handshake_fault(session->first)) session->first = draw(session->rng, quic, false);
    record_event(control.record, conn, "accept", session->transport + " " + std::string(peer));
    return session;
}

Fault chaos_next_fault(ChaosSession& session) { return draw(session.rng, session.quic, false); }

// With every at 10 s the gap lies between 5 and 15 s.
ChaosClock::duration chaos_gap(ChaosSession& session) {
    return scaled(session.control.every, uniform(session.rng, 0.5, 1.5));
}

// With every at 10 s this is 5 to 20 s; at 30 s it would be 15 to 60 s, and the cap cuts it to 20.
ChaosClock::duration chaos_silence(ChaosSession& session) {
    return std::min<ChaosClock::duration>(scaled(session.control.every, uniform(session.rng, 0.5, 2.0)), kLongestSilence);
}

void record_fault(const ChaosSession& session, std::string_view detail) {
    record_event(session.control.record, session.conn, "fault", detail);
}

// Fills only the fields that the kind needs and leaves the others at their defaults. The fault is
// recorded when drawn, before the caller plays it. An effect is the message the client should take
// over if the bytes arrive; without one, the bytes should leave its view as it was.
DrawnFault chaos_draw(ChaosSession& session, MarketFeed& feed, Fault fault) {
    DrawnFault drawn;
    drawn.kind = fault;
    switch (fault) {
        case Fault::close: {
            static constexpr std::uint16_t kWsCodes[] = {1000, 1001, 1011, 4000};
            // QUIC takes any code from 0 to 65535, while a WebSocket close picks one of the four
            // listed.
            drawn.code = session.quic ? session.rng() % 0x10000 : kWsCodes[session.rng() % std::size(kWsCodes)];
            record_fault(session, "close " + std::to_string(drawn.code));
            break;
        }
        case Fault::reset: record_fault(session, "reset"); break;
        case Fault::silence:
            drawn.length = chaos_silence(session);
            record_fault(session,
                         "silence " +
                             std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(drawn.length).count()) +
                             "ms");
            break;
        case Fault::garbage:
            drawn.bytes = garbage_text(feed.market, session.rng);
            record_fault(session, "garbage");
            break;
        case Fault::oversize:
            if (session.quic) {
                // One more than the limit, so the length alone breaks it; no bytes are supplied
                // here.
                drawn.size = std::uint64_t{kQuicMaxMessage} + 1;
                record_fault(session, "oversize length " + std::to_string(drawn.size));
            } else if (session.rng() % 2 == 0) {
                // The client gives up at the frame's header.
                drawn.one_frame = true;
                drawn.size = kWsMaxFrameBytes + 1;
                record_fault(session, "oversize frame " + std::to_string(drawn.size));
            } else {
                // Here one_frame stays false: the size is that of the whole message, not of a
                // single frame.
                drawn.size = kWsMaxMessageBytes + 1;
                record_fault(session, "oversize message " + std::to_string(drawn.size));
            }
            break;
        case Fault::truncate:
        case Fault::stall_stream: {
            // The length of a whole message, half of its bytes.
            const std::string text = text_of(poisoned_update(feed.market, session.rng));
            // The size announces the full length while bytes holds the first half: a text of 300
            // bytes gives size 300 and 150 bytes. The two kinds differ here only in the hold set
            // below.
            drawn.size = text.size();
            drawn.bytes = text.substr(0, text.size() / 2);
            const bool truncate = fault == Fault::truncate;
            record_fault(session, truncate ? "truncate" : "stall-stream");
            // chaos_calm reads this time and ends the connection if it has not passed yet.
            if (!truncate) session.held_until = ChaosClock::now() + kStalledStreamHold;
            break;
        }
        case Fault::ping:
            if (session.quic) {
                record_fault(session, "ping");
                // The extra members are valid JSON, and no effect is set: to the client this is
                // still just a ping.
                drawn.bytes = R"({"type":"ping","chaos":"a ping with a payload","payload":[1,2,{"x":null}]})";
            } else {
                // On a WebSocket the payload may look like a real update, in which case it comes
                // with an effect.
                FaultText payload = ping_payload(feed.market, session.rng);
                record_fault(session, payload.effect ? "ping update" : "ping other");
                drawn.bytes = std::move(payload.bytes);
                drawn.effect = std::move(payload.effect);
            }
            break;
        case Fault::binary:
            if (!session.quic && session.rng() % 2 == 0) {
                // The next tick's first update as a Binary message, the rest as usual.
                std::vector<FeedPart> tick = tick_parts(feed);
                record_fault(session, "binary update");
                // Needs at least one part in the tick. The first part's text and message move into
                // the fault, and the remaining parts follow from the second on, so no update of
                // the tick is lost.
                drawn.bytes = std::move(tick.front().text.text);
                drawn.effect = std::move(tick.front().message);
                drawn.parts.assign(std::make_move_iterator(tick.begin() + 1), std::make_move_iterator(tick.end()));
            } else {
                record_fault(session, "binary not-utf8");
                drawn.bytes = not_utf8_text(feed.market, session.rng);
            }
            break;
        case Fault::replace: {
            // The market itself keeps all its symbols. A client drops the rows left out, and a
            // later update for such a symbol adds it again.
            const Snapshot snapshot = replacement_snapshot(feed.market, session.rng);
            record_fault(session, "replace " + std::to_string(snapshot.symbols.size()) + " of " +
                                      std::to_string(feed.market.rows.size()) + " symbols");
            drawn.parts = snapshot_parts(snapshot.symbols);
            break;
        }
        case Fault::refuse:
        case Fault::stall: break;  // played at the handshake (connection_plan.hpp)
    }
    return drawn;
}

// Until this is set, the session is registered but does not count as an open connection for
// printing or for keeping the market.
void chaos_opened(ChaosSession& session) { session.open = true; }

// Call once for each message that reached the client: the counter also rises for messages that
// leave the view unchanged, such as a ping.
void chaos_delivered(ChaosSession& session, const WsMessage& message) {
    apply_to_view(session.view, message);
    session.delivered += 1;
}

namespace {

// The newest open connection, if any.
ChaosSession* newest_open(ChaosControl& control) {
    // Sessions are keyed by connection number, so walking backwards meets the newest first. Those
    // not yet open are passed over.
    for (auto it = control.sessions.rbegin(); it != control.sessions.rend(); ++it)
        if (it->second->open) return it->second;
    return nullptr;
}

void print_state(ChaosControl& control, const ChaosSession* session) {
    if (control.print) control.print(chaos_state_line(session));
    // Remembers which connection was printed last, so that chaos_settled does not print it again;
    // empty stands for the line without a connection.
    control.printed = session ? std::optional<std::uint64_t>(session->conn) : std::nullopt;
}

}  // namespace

void chaos_settled(ChaosSession& session) {
    session.settled = true;
    ChaosControl& control = session.control;
    // An older connection that settles late prints nothing. An empty printed differs from any
    // number, so the first connection to settle after a line without one is printed.
    if (newest_open(control) == &session && control.printed != session.conn) print_state(control, &session);
}

void chaos_keep_market(ChaosSession& session, const Market& market) {
    // An older connection that ends late must not take the market back.
    for (auto it = session.control.sessions.rbegin(); it != session.control.sessions.rend(); ++it) {
        // Only newer sessions come before this one in the walk. If 4 ends while 5 is open, the
        // market stays as it is; if 5 has not opened, 4 hands its market over.
        if (it->second == &session) break;
        if (it->second->open) return;
    }
    session.control.market = market;
}

void chaos_calm(ChaosControl& control) {
    if (control.calm) return;
    control.calm = true;
    record_chaos(control.record, "calm");
    const auto now = ChaosClock::now();
    // Collected first, because end_now may destroy its session, and the destructor erases from the
    // map this loop walks. Ending one session must not destroy another in the list.
    std::vector<ChaosSession*> ending;
    for (auto& [conn, session] : control.sessions)
        if (session->end_now && (session->handshake_stalled || now < session->held_until)) ending.push_back(session);
    for (ChaosSession* session : ending) {
        record_fault(*session, session->handshake_stalled ? "close calm: the handshake was stalled"
                                                          : "close calm: a stalled stream may hold the client");
        // The callable may destroy the session that owns it, so it is moved to a local that lives
        // through the call. For the same reason the fault is recorded beforehand and the session
        // is not touched afterwards.
        auto end_now = std::move(session->end_now);
        end_now();
    }
}

void chaos_freeze(ChaosControl& control) {
    if (control.frozen) return;
    control.frozen = true;
    record_chaos(control.record, "freeze");
    // Open connections print when they settle; with none, say so at once.
    if (!newest_open(control)) print_state(control, nullptr);
}

// A null session gives the same keys as a real one, with null for the connection and its
// transport, so a reader can treat both lines alike.
std::string chaos_state_line(const ChaosSession* session) {
    std::string out = R"({"state":{"conn":)";
    if (!session) {
        out +=
            R"(null,"transport":null,"messages":0,"rows_known":false,"afterhours_known":false,"symbols":[],"afterhours":[]}})";
        return out;
    }
    const ClientView& view = session->view;
    out += std::to_string(session->conn);
    // The transport name is written unescaped, so it must not contain characters that JSON would
    // need escaped.
    out += R"(,"transport":")" + session->transport + R"(","messages":)" + std::to_string(session->delivered);
    out += std::string(R"(,"rows_known":)") + (view.rows_known ? "true" : "false");
    out += std::string(R"(,"afterhours_known":)") + (view.afterhours_known ? "true" : "false");
    // Sorting pointers avoids copying rows and makes the line independent of the map's own order:
    // equal rows give equal text. The pointers hold only while the view is unchanged.
    std::vector<const SymbolRow*> rows;
    rows.reserve(view.rows.size());
    for (const auto& [sym, row] : view.rows) rows.push_back(&row);
    std::sort(rows.begin(), rows.end(), [](const SymbolRow* a, const SymbolRow* b) { return a->sym < b->sym; });
    out += R"(,"symbols":[)";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i > 0) out += ',';
        encode_symbol_row(*rows[i], out);
    }
    out += R"(],"afterhours":[)";
    // The after-hours rows keep the order in which the message listed them.
    for (std::size_t i = 0; i < view.afterhours.size(); ++i) {
        if (i > 0) out += ',';
        encode_ah_row(view.afterhours[i], out);
    }
    out += "]}}";
    return out;
}

// Copies random rows and changes them so that a client that applied them would visibly differ from
// the market. The same row may be picked twice, and an empty market gives an update without rows.
Update poisoned_update(const Market& market, std::mt19937_64& rng, std::size_t rows) {
    Update update;
    for (std::size_t i = 0; i < rows && !market.rows.empty(); ++i) {
        SymbolRow row = market.rows[pick(rng, market.rows.size())];
        row.last = poisoned_price(row.last);
        // Keeps the high at or above the new price: last 10 and hod 12 become 13.70 for both,
        // while a hod of 15 stays.
        row.hod = std::max(row.hod, row.last);
        row.hodc += 1000;
        update.symbols.push_back(std::move(row));
    }
    return update;
}

// Starts from changed prices, so any part that a client wrongly accepted would show in its rows.
// The four forms are equally likely.
std::string garbage_text(const Market& market, std::mt19937_64& rng) {
    std::string text = text_of(poisoned_update(market, rng));
    switch (pick(rng, 4)) {
        case 0:  // cut short
            text.resize(text.size() / 2);
            return text;
        case 1: {  // the last row's volume as a JSON string: the whole message fails
            const auto at = text.rfind("\"vol\":");
            // Happens when the update has no rows; the lone brace is still malformed JSON.
            if (at == std::string::npos) return "{";
            // Six is the length of "vol": with its quotes and colon. The opening quote in the
            // search text keeps it from matching "rvol" or "dvol".
            const auto value = at + 6;
            const auto end = text.find_first_of(",}", value);
            // The closing quote goes in first, since inserting at the front would shift the end
            // position: "vol":500, becomes "vol":"500",.
            text.insert(end, "\"");
            text.insert(value, "\"");
            return text;
        }
        case 2: {  // a tag that differs in letter case only
            const auto at = text.find("\"update\"");
            // Eight counts the six letters and both quotes, so only the capital changes and the
            // length stays the same.
            if (at != std::string::npos) text.replace(at, 8, "\"Update\"");
            return text;
        }
        default: return "chaos: these words are no feed message";
    }
}

Snapshot replacement_snapshot(const Market& market, std::mt19937_64& rng) {
    // Drawn once for the whole snapshot, then each row is left out on its own with that chance. At
    // 0.2, a market of 200 rows keeps about 160, in market order; a small market may lose all of
    // them.
    const double left_out = uniform(rng, 0.1, 0.3);
    Snapshot snapshot;
    snapshot.symbols.reserve(market.rows.size());
    for (const auto& row : market.rows)
        if (uniform(rng, 0.0, 1.0) >= left_out) snapshot.symbols.push_back(row);
    return snapshot;
}

// Tries an update, invalid bytes or plain text. The update form also falls back to plain text when
// the market is empty or the text is too long, and only a real update carries an effect.
FaultText ping_payload(const Market& market, std::mt19937_64& rng) {
    switch (pick(rng, 3)) {
        case 0: {
            if (market.rows.empty()) break;
            const SymbolRow& full = market.rows[pick(rng, market.rows.size())];
            // The optional fields stay empty to save space. As an update overwrites the whole row,
            // the client's row loses them too, and the effect says the same.
            SymbolRow row;
            row.sym = full.sym;
            row.last = full.last;
            row.vol = full.vol;
            row.hod = full.hod;
            row.hodc = full.hodc;
            row.dvol = full.dvol;
            row.tc = full.tc;
            row.vpm = full.vpm;
            // The positional form is the shorter one.
            std::string text = R"(["update",[)";
            encode_symbol_row(row, text);
            text += "]]";
            // A longer payload would not fit in a ping frame, and cutting it would break the JSON,
            // so the form is given up.
            if (text.size() > kMaxPingPayload) break;
            return FaultText{std::move(text), WsMessage{Update{{std::move(row)}}}};
        }
        // The bytes 0xff and 0xfe never occur in UTF-8. The explicit length of 10 covers both, the
        // word with its two spaces, and the final 0xc0.
        case 1: return FaultText{std::string("\xff\xfe chaos \xc0", 10), std::nullopt};
        default: break;
    }
    return FaultText{"chaos ping " + std::to_string(pick(rng, 1'000'000)), std::nullopt};
}

std::string not_utf8_text(const Market& market, std::mt19937_64& rng) {
    std::string text = text_of(poisoned_update(market, rng));
    // One byte in the middle is overwritten and the length stays the same. The text is never
    // empty, because even an update without rows has its envelope.
    text[text.size() / 2] = '\xff';
    return text;
}

}  // namespace vornel::sim
