#pragma once
// The QUIC feed client: one connection to the scanner service, authenticated
// with the API key on the first bidirectional stream, then one feed message
// per unidirectional stream opened by the server (a 4-byte big-endian length
// and the text). `connected` is true exactly while an authenticated
// connection receives; any failure is followed by a new attempt 5 s later.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "feed/host_lookup.hpp"
#include "feed/liveness.hpp"
#include "feed/quic/connection.hpp"
#include "feed/quic/stream_reading.hpp"
#include "feed/quic/url.hpp"
#include "result.hpp"
#include "state/app.hpp"

namespace vornel {

inline constexpr std::string_view kQuicAlpn = "quillmark-scanner";
inline constexpr std::chrono::seconds kQuicIdleTimeout{30};
// The auth reply must come this long after the auth message at the latest,
// however the connection itself is kept up.
inline constexpr std::chrono::seconds kQuicAuthLimit{30};
// A feed stream that brings nothing for this long while later streams wait is skipped.
inline constexpr std::chrono::seconds kQuicStallLimit{30};
// The host name's lookup and the race of handshakes over its addresses end
// by then: nothing connected fails the attempt.
inline constexpr std::chrono::seconds kQuicConnectLimit{30};

// The auth message: {"action":"auth","api_key":"<key as a JSON string>"} and a line feed.
std::string quic_auth_message(std::string_view api_key);

// Internal connect options. The program leaves them as they are: the
// server's certificate is checked against the system's trusted roots, a
// stalled feed stream is skipped after 30 s, the auth reply is awaited for
// 30 s, the lookup and the handshakes have 30 s to connect, and an
// authenticated connection is PINGed after 10 s without a packet and left
// when 10 s more bring no sign of life (quic/watchdog.hpp). Tests name a test CA file,
// shorter limits, an allocator that counts the connection's memory, or a
// lookup of their own.
struct QuicClientOptions {
    std::string ca_file;
    std::chrono::nanoseconds stall_limit = kQuicStallLimit;
    std::chrono::nanoseconds auth_limit = kQuicAuthLimit;
    quic::AllocatorPtr allocator;
    HostResolve resolve;  // empty: quic_system_resolve
    std::chrono::milliseconds connect_limit = kQuicConnectLimit;
    LivenessLimits watchdog;
};

// One attempt: connect, authenticate, set `connected`, then apply every feed
// message until the connection fails. Returns only with that failure.
// Must run on a strand (or a single-threaded io_context). The attempt's
// lookup is its own (the loop shares one across attempts).
boost::asio::awaitable<Error> quic_connect_and_consume(std::string url, std::string api_key, AppHandle app,
                                                       QuicClientOptions options = {});

// Attempts for ever, 5 s apart, clearing `connected` around each. One lookup
// at a time: an attempt that starts while a stuck one still runs waits for
// that one's answer.
boost::asio::awaitable<void> quic_consumer_loop(std::string url, std::string api_key, AppHandle app,
                                                QuicClientOptions options = {});

}  // namespace vornel
