#pragma once
// Where a WebSocket URL points: the parts a connection attempt needs.
#include <cstdint>
#include <string>
#include <string_view>

#include "result.hpp"

namespace vornel {

struct WsTarget {
    bool tls = false;         // "wss"
    std::string host;         // for the resolver and the certificate check: decoded, an IPv6 address without brackets
    bool host_is_ip = false;  // an IPv4 or IPv6 literal: checked as an IP address, no SNI
    std::uint16_t port = 0;   // as written, else 80 for ws and 443 for wss
    std::string host_header;  // the Host field: host and port as written in the URL
    std::string target;       // the request target: path and query, "/" for an empty path
    friend bool operator==(const WsTarget&, const WsTarget&) = default;
};

// Parses a URI (RFC 3986) with the scheme "ws" or "wss" and a host. User
// information and a fragment are dropped. Fails for any other scheme, a
// missing or unusable host, or a port above 65535.
Result<WsTarget> parse_ws_url(std::string_view url);

}  // namespace vornel
