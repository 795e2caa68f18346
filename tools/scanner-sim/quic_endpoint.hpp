#pragma once
// The QUIC endpoint of the simulator: TLS 1.3 with the given certificate,
// ALPN "quillmark-scanner" required, the auth message read on the client's
// first bidirectional stream and answered with one line, then the feed: one
// unidirectional stream per message, a 4-byte big-endian length and the text.
//
// Scenario actions on QUIC (see scenario.hpp for the file format):
//   refuse STATUS   (first) answer the auth with a refusal line, no "ok" marker
//   stall           (first) read the auth message and never answer, keeping the
//                   connection up with transport PINGs every second
//   bigframe BYTES  (first) answer the auth with a line of BYTES bytes holding the marker;
//                   later: one message of BYTES bytes
//   text PAYLOAD    one stream: the length of PAYLOAD, then PAYLOAD ("text" alone: a zero length)
//   binary PAYLOAD, binary-hex HEX
//                   one stream carrying exactly these bytes, nothing added: write the
//                   length prefixes yourself (two messages on one stream, a cut prefix,
//                   a body that is not UTF-8, a length over the limit with no body)
//   oversize BYTES  one stream whose length says BYTES (at most 2^32-1), followed by BYTES bytes
//   garbage         one stream that ends inside its length prefix
//   garbage-hex HEX one stream carrying exactly these bytes (as binary-hex)
//   close [CODE [REASON]]  close the connection with this application error code
//   drop            forget the connection without a word (the client times out)
//   part PAYLOAD, part-hex HEX
//                   bytes on the open stream (a new one when none is open), left unfinished:
//                   a stream that stalls while the following actions open streams behind it
//   finish [PAYLOAD], finish-hex HEX
//                   bytes on the open stream (or a new one), then its end
//   trickle MS [BYTES]
//                   the snapshot on one stream, BYTES bytes of it (1 when not given) every MS ms
//   silent          send nothing more, keep the connection (the stack acknowledges the client's PINGs)
//   ping, deaf      nothing: QUIC has no application ping, and the client sends nothing to ignore
//   wait, snapshot, update, afterhours, market: as on the WebSocket endpoint
// With an API key configured, a wrong or missing key gets the refusal line.
#include <chrono>
#include <cstdint>

#include <boost/asio/io_context.hpp>

#include "result.hpp"
#include "sim_context.hpp"

namespace vornel::sim {

struct QuicEndpointSettings {
    std::chrono::nanoseconds idle_timeout = std::chrono::seconds(30);  // offered to every client
};

// Binds sim.options.host : *sim.options.quic_port over UDP with the
// certificate and key of sim.options, then serves on `io`. Returns the bound
// port. `sim` must outlive `io`'s run.
Result<std::uint16_t> start_quic_endpoint(boost::asio::io_context& io, SimContext& sim, QuicEndpointSettings settings = {});

}  // namespace vornel::sim
