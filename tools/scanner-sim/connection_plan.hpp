#pragma once
// How a connection opens and what it plays, decided once, from its scenario
// section or its chaos attempt, before its transport does anything with it.
// The endpoints carry the plan out: refuse, stall or open the feed, then play
// the section (scenario_play.hpp) or the chaos (chaos_play.hpp).
#include <cstddef>
#include <cstdint>
#include <optional>

#include "chaos.hpp"
#include "scenario.hpp"
#include "sim_context.hpp"

namespace vornel::sim {

enum class Opening {
    serve,   // answer the handshake (after the transport's own checks: path, upgrade, key) and play
    refuse,  // answer the handshake with a refusal
    stall,   // read the handshake and never answer it
};

struct ConnectionPlan {
    Opening opening = Opening::serve;
    std::uint64_t status = 0;                  // refuse: the status (ws: HTTP; QUIC: the refusal line's code)
    bool scripted = false;                     // refuse: the scenario refuses (ws says so in the body), not a key check
    bool keep_alive = false;                   // stall: the connection is kept alive below the handshake, so the client
                                               // must give up on the reply itself (QUIC: transport PINGs)
    bool deaf = false;                         // serve: never read from the client (ws: Close frames go unanswered)
    std::optional<std::uint64_t> reply_bytes;  // serve: the handshake's reply has this size (QUIC's auth reply)
    const Section* section = nullptr;          // serve, without chaos: the actions to play, from first_action
    std::size_t first_action = 0;
    ChaosSession* chaos = nullptr;  // under chaos: the attempt, whose market with faults is played
};

// The plan of connection `conn` on a transport (QUIC or not). Under chaos, the
// attempt's first draw: a refusal or a stall is recorded as its fault and a
// stall marks the session (chaos_calm ends it). Else the connection's scenario
// section: its first action may refuse, stall (recorded as "stall") or make
// the connection deaf, and on QUIC a first bigframe sizes the auth reply.
ConnectionPlan plan_connection(const SimContext& sim, std::uint64_t conn, ChaosSession* chaos, bool quic);

}  // namespace vornel::sim
