#include "feed/quic/url.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace vornel {
namespace {

namespace asio = boost::asio;
using udp = asio::ip::udp;

constexpr std::string_view kUrlPrefix = "quic://";

// The port of a URL: decimal, an optional leading "+", 0 to 65535.
Result<uint16_t> parse_port(std::string_view text) {
    std::string_view digits = text;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    // Looks at the original text, so an empty port and a lone "+" get different messages.
    if (text.empty()) return fail("cannot parse integer from empty string");
    if (digits.empty()) return fail("invalid digit found in string");
    uint32_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return fail("invalid digit found in string");
        value = value * 10 + static_cast<uint32_t>(c - '0');
        // Tested after each digit, so value is at most 655359 here and cannot wrap, however long
        // the text is. Leading zeros are harmless: "00443" gives 443.
        if (value > 65535) return fail("number too large to fit in target type");
    }
    return static_cast<uint16_t>(value);
}

// Digits only, as a socket address writes its port.
std::optional<uint16_t> socket_address_port(std::string_view text) {
    if (text.empty() || text.starts_with('+')) return std::nullopt;
    auto port = parse_port(text);
    if (!port) return std::nullopt;
    return *port;
}

// "a.b.c.d:port" or "[v6]:port".
std::optional<udp::endpoint> parse_socket_address(std::string_view text) {
    if (text.starts_with('[')) {
        // Bracket and colon are searched for as a pair. In "[::1]:4433" close is 4, so the address
        // is the 3 characters from index 1 and the port starts at index 6.
        auto close = text.find("]:");
        if (close == std::string_view::npos) return std::nullopt;
        std::string address(text.substr(1, close - 1));
        auto port = socket_address_port(text.substr(close + 2));
        in6_addr raw{};
        if (!port || inet_pton(AF_INET6, address.c_str(), &raw) != 1) return std::nullopt;
        asio::ip::address_v6::bytes_type bytes;
        std::memcpy(bytes.data(), &raw, bytes.size());
        return udp::endpoint(asio::ip::address_v6(bytes), *port);
    }
    // An IPv6 address without brackets fails here: "::1:4433" splits at index 0, and what follows
    // is not a plain number.
    auto colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string address(text.substr(0, colon));
    auto port = socket_address_port(text.substr(colon + 1));
    in_addr raw{};
    if (!port || inet_pton(AF_INET, address.c_str(), &raw) != 1) return std::nullopt;
    // inet_pton writes network byte order, while the integer constructor of address_v4 takes host
    // order. The IPv6 bytes above need no such swap.
    return udp::endpoint(asio::ip::address_v4(ntohl(raw.s_addr)), *port);
}

// Every looked-up address, in the resolver's order, with the port.
Result<std::vector<udp::endpoint>> udp_addresses(const HostAddresses& found, const std::string& host) {
    std::vector<udp::endpoint> addresses;
    for (const auto& entry : found) addresses.emplace_back(entry.address(), entry.port());
    // A lookup can succeed and still bring no address. Failing here means a target built from a
    // lookup holds at least one endpoint.
    if (addresses.empty()) return fail("No addresses found for '" + host + "'");
    return addresses;
}

}  // namespace

asio::awaitable<Result<QuicTarget>> parse_quic_url(std::string url, HostLookup& lookup,
                                                   std::chrono::steady_clock::time_point deadline) {
    if (!url.starts_with(kUrlPrefix)) co_return fail("QUIC URL must start with quic://");
    // This view and the ones cut from it point into `url`, which the coroutine holds by value, so
    // they stay valid across the co_await.
    const std::string_view rest = std::string_view(url).substr(kUrlPrefix.size());
    // The host text is written back from the parsed address, so an IPv6 literal loses its
    // brackets.
    if (auto address = parse_socket_address(rest)) co_return QuicTarget{{*address}, address->address().to_string()};
    const auto colon = rest.rfind(':');
    if (colon == std::string_view::npos) co_return fail("QUIC URL must include port: " + std::string(rest));
    std::string host(rest.substr(0, colon));
    const std::string_view port_text = rest.substr(colon + 1);
    auto port = parse_port(port_text);
    if (!port) co_return fail("Invalid port '" + std::string(port_text) + "': " + port.error().text);
    // The port is passed on as parsed, not as typed: "+0443" reaches the lookup as "443".
    auto found = co_await lookup.addresses(host, std::to_string(*port), deadline);
    if (!found) co_return found.error();
    auto addresses = udp_addresses(*found, host);
    if (!addresses) co_return addresses.error();
    co_return QuicTarget{std::move(*addresses), std::move(host)};
}

Result<HostAddresses> quic_system_resolve(const std::string& host, const std::string& port) {
    auto dns_failure = [&](const std::string& why) { return fail("DNS resolution failed for '" + host + "': " + why); };
    // c_str() would end at the NUL, and a shorter, different name would be looked up.
    if (host.find('\0') != std::string::npos) return dns_failure("host name contains a NUL byte");
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // With one socket type asked for, getaddrinfo does not repeat an address for each type.
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    int rv = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (rv != 0) {
        // EAI_SYSTEM means the cause is in errno, so that is read instead of the resolver's
        // general text.
        return dns_failure(rv == EAI_SYSTEM ? std::generic_category().message(errno) : std::string(gai_strerror(rv)));
    }
    // May stay empty when no entry passes the filter below, and is then returned as a success.
    HostAddresses resolved;
    for (addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
        // Other address families are skipped, and the length limit bounds the raw copy to the size
        // of an IPv6 socket address.
        if ((ai->ai_family == AF_INET || ai->ai_family == AF_INET6) && ai->ai_addrlen <= sizeof(sockaddr_in6)) {
            HostAddresses::value_type endpoint;
            std::memcpy(endpoint.data(), ai->ai_addr, ai->ai_addrlen);
            endpoint.resize(ai->ai_addrlen);
            resolved.push_back(endpoint);
        }
    }
    freeaddrinfo(found);
    return resolved;
}

}  // namespace vornel
