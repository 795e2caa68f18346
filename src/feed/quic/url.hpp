#pragma once
// Where a QUIC URL points: the addresses a connection attempt races and the
// TLS server name, and the system resolver as the QUIC client asks it.
#include <chrono>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>

#include "feed/host_lookup.hpp"
#include "result.hpp"

namespace vornel {

// Where to connect: the addresses to race, in the resolver's order, and the
// TLS server name.
struct QuicTarget {
    std::vector<boost::asio::ip::udp::endpoint> addresses;
    std::string host;
};

// "quic://" then a socket address ("1.2.3.4:443", "[::1]:4433") taken as is,
// or host ":" port looked up through `lookup` (every address it gives, IPv4
// and IPv6, in its order), a failure when `deadline` passes first. Any path
// or query stays part of the port text and fails.
boost::asio::awaitable<Result<QuicTarget>> parse_quic_url(std::string url, HostLookup& lookup,
                                                          std::chrono::steady_clock::time_point deadline);

// The system resolver as the QUIC client asks it (datagram sockets, a numeric
// port); a failure reads "DNS resolution failed for '<host>': <why>".
Result<HostAddresses> quic_system_resolve(const std::string& host, const std::string& port);

}  // namespace vornel
