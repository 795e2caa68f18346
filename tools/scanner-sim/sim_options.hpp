#pragma once
// The simulator's command line.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "market.hpp"
#include "market_feed.hpp"
#include "result.hpp"

namespace vornel::sim {

struct SimOptions {
    std::string host = "127.0.0.1";        // listen address (an IP address)
    std::uint16_t port = 8080;             // WebSocket port; 0 picks a free one
    std::string path = "/api/ws/scanner";  // the only path that accepts the WebSocket handshake
    MarketConfig market;
    FeedPlan plan;
    std::optional<std::string> api_key;  // when set, requests must carry it as "api_key"
    std::string scenario_path;
    std::string record_path;
    std::string cert_path;  // with key_path: serve wss (and QUIC) with this certificate chain
    std::string key_path;
    std::optional<std::uint16_t> quic_port;   // also serve QUIC on this UDP port (needs cert and key)
    std::optional<std::uint64_t> chaos_seed;  // set: the market interleaved with faults drawn from this seed
    double chaos_every = 5.0;                 // seconds between faults, on average
    bool help = false;
};

// Parses the arguments after the program name. A failure's text says what is wrong.
Result<SimOptions> parse_sim_options(const std::vector<std::string_view>& args);

std::string sim_usage();

}  // namespace vornel::sim
