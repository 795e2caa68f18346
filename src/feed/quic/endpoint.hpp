#pragma once
// The client end of a QUIC connection over a UDP socket: it connects once.
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/udp.hpp>

#include "feed/quic/connection.hpp"
#include "feed/quic/tls.hpp"
#include "result.hpp"

namespace vornel::quic {

struct ClientOptions {
    boost::asio::ip::udp::endpoint local;  // where the client's socket is bound
    std::string alpn;                      // the one protocol offered
    std::string ca_file;                   // empty: the system's trusted roots
    Limits limits;
    AllocatorPtr allocator;  // null: ngtcp2's own allocator
};

// Binds a fresh UDP socket to `options.local` and connects it to `server`,
// then connects to `server` over QUIC with `host` as the TLS server name (an IP literal is verified as an address and
// sent without SNI) and waits until the QUIC and TLS handshakes are complete.
// A closed port or unreachable host (an ICMP error, then or later) fails it
// at once: "QUIC connection to <address> refused: ..." (or "unreachable").
// Must be awaited on the executor the connection is to live on (a strand).
Task<Result<ConnectionPtr>> connect(boost::asio::ip::udp::endpoint server, std::string host, const ClientOptions& options);

}  // namespace vornel::quic
