#pragma once
// Scripted behaviour for tests: a file of actions, in sections, one section
// per connection. Transport-neutral: each endpoint plays the actions it can.
//
// File format: one action per line, "word" or "word argument" (the argument
// is the rest of the line after one space). Blank lines and lines starting
// with "#" are skipped. A line "next" ends the section of one connection and
// starts the section of the next; connection N (counted from 0, over every
// transport) plays section N, and every connection after the last section
// plays the last section again. A section that runs out of actions keeps the
// connection open and sends nothing more.
//
//   refuse STATUS     answer the handshake with this HTTP status (first action only)
//   stall             read the handshake and never answer it (first action only)
//   deaf              accept the handshake but never read from the client, so Close
//                     frames go unanswered and the connection is never closed (first action only)
//   text PAYLOAD      send PAYLOAD as one Text message
//   binary PAYLOAD    send PAYLOAD as one Binary message
//   binary-hex HEX    send the bytes written as hex digits (spaces allowed) as one Binary message
//   ping PAYLOAD      send a Ping frame with PAYLOAD (at most 125 bytes)
//   ping-hex HEX      send a Ping frame with the bytes written as hex digits
//   oversize BYTES    send one Text message of BYTES bytes, in fragments of 1 MiB
//   bigframe BYTES    send one Text message of BYTES bytes as a single frame
//   garbage           write bytes that are no WebSocket frame
//   garbage-hex HEX   write these bytes as they are, outside any frame (e.g. a frame made by hand)
//   close [CODE [REASON]]  start the closing handshake (code 1000 when not given)
//   drop              close the TCP connection without a Close frame
//   silent            send nothing more, keep the connection open
//   wait MS           pause MS milliseconds
//   snapshot          send the market's snapshot
//   update            move the market one tick and send the update
//   afterhours        send an after-hours list
//   market            stream the market (updates at the configured rate) until the connection ends
//   trickle MS [BYTES]
//                     send the market's snapshot as one message, BYTES bytes (1 when not given)
//                     every MS milliseconds: on ws in one Text frame, written below the WebSocket
//                     layer (play it on a deaf connection, so that no Pong lands inside the frame);
//                     on QUIC on one stream, its length prefix first
//   part PAYLOAD, part-hex HEX
//                     QUIC only: write these bytes on the open stream (opening one first when
//                     none is open) and leave it open, unfinished, while later actions go on
//   finish [PAYLOAD], finish-hex HEX
//                     QUIC only: write these bytes on the open stream (or a new one), then finish it
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

namespace vornel::sim {

enum class ActionKind {
    refuse,
    stall,
    text,
    binary,
    ping,
    oversize,
    bigframe,
    garbage,
    close,
    drop,
    silent,
    wait,
    snapshot,
    update,
    afterhours,
    market,
    deaf,
    part,
    finish,
    trickle,
};

struct Action {
    ActionKind kind = ActionKind::silent;
    std::string payload;           // bytes to send (text, binary, ping, garbage-hex, part, finish) or the close reason
    std::uint64_t number = 0;      // status (refuse), bytes (oversize, bigframe), milliseconds (wait, trickle), close code
    std::uint64_t step_bytes = 0;  // bytes sent at a time (trickle)
    friend bool operator==(const Action&, const Action&) = default;
};

using Section = std::vector<Action>;

struct Scenario {
    std::vector<Section> sections;  // empty: every connection streams the market
};

// Parses a scenario text; a failure names the line and the problem.
Result<Scenario> parse_scenario(std::string_view text);
// Reads and parses a scenario file.
Result<Scenario> load_scenario(const std::string& path);

// The actions of connection `index` (from 0): its own section, the last
// section after the last one, or a single "market" action without a scenario.
const Section& section_for(const Scenario& scenario, std::size_t index);

}  // namespace vornel::sim
