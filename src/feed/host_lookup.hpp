#pragma once
// Host-name lookups for the feed clients, WebSocket and QUIC. The system
// resolver blocks and cannot be interrupted, so each lookup runs on a thread of
// its own and a connection attempt can stop waiting for it when its time is up.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "result.hpp"

namespace vornel {

// Addresses with their port, in the resolver's order. Held as TCP endpoints; a
// UDP client takes address and port from them.
using HostAddresses = std::vector<boost::asio::ip::tcp::endpoint>;

// A blocking lookup of host and port, addresses in the order to try them.
using HostResolve = std::function<Result<HostAddresses>(const std::string& host, const std::string& port)>;

// The system resolver, as a TCP client asks it.
Result<HostAddresses> system_resolve(const std::string& host, const std::string& port);

struct LookupJob;

// One feed task's lookups. At most one runs at a time: an attempt that starts
// while an earlier lookup is still stuck waits for that lookup's answer rather
// than starting another, so stuck lookups never pile up across retries.
class HostLookup {
public:
    explicit HostLookup(HostResolve resolve);
    HostLookup(const HostLookup&) = delete;
    HostLookup& operator=(const HostLookup&) = delete;

    // The addresses of host:port, or a failure; a failure too when `deadline`
    // passes first. The lookup then runs on, and its answer goes to the next call.
    boost::asio::awaitable<Result<HostAddresses>> addresses(std::string host, std::string port,
                                                            std::chrono::steady_clock::time_point deadline);

private:
    HostResolve resolve_;
    std::shared_ptr<LookupJob> running_;  // a lookup not yet collected
};

}  // namespace vornel
