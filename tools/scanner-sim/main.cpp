// scanner-sim: the simulated Quillmark scanner service, for the demo and the tests.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "sim_context.hpp"
#include "ws_endpoint.hpp"

// The QUIC endpoint lives in quic_endpoint.{hpp,cpp} beside this file. It provides
//   vornel::Result<std::uint16_t> vornel::sim::start_quic_endpoint(boost::asio::io_context&, vornel::sim::SimContext&);
// which binds sim.options.host : *sim.options.quic_port over UDP with sim.options.cert_path /
// key_path, returns the bound port, and serves on `io` like the WebSocket endpoint.
#if __has_include("quic_endpoint.hpp")
#include "quic_endpoint.hpp"
#define SCANNER_SIM_HAS_QUIC 1
#endif

namespace {

using namespace vornel::sim;

// The key is a secret: once copied, blank it in our own argument memory so it
// does not show in the process list.
void blank_api_key(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--api-key" && i + 1 < argc) {
            std::memset(argv[i + 1], 0, std::strlen(argv[i + 1]));
        } else if (arg.starts_with("--api-key=")) {
            std::memset(argv[i] + 10, 0, arg.size() - 10);
        }
    }
}

std::string host_port(const std::string& host, std::uint16_t port) {
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    auto parsed = parse_sim_options(args);
    blank_api_key(argc, argv);
    if (!parsed) {
        std::fprintf(stderr, "scanner-sim: error: %s\nFor more information, try 'scanner-sim --help'.\n",
                     parsed.error().text.c_str());
        return 2;
    }
    if (parsed->help) {
        std::fputs(sim_usage().c_str(), stdout);
        return 0;
    }
    std::signal(SIGPIPE, SIG_IGN);

    SimContext sim;
    sim.options = std::move(*parsed);
    const auto start = std::chrono::steady_clock::now();
    if (!sim.options.scenario_path.empty()) {
        auto scenario = load_scenario(sim.options.scenario_path);
        if (!scenario) {
            std::fprintf(stderr, "scanner-sim: error: %s\n", scenario.error().text.c_str());
            return 2;
        }
        sim.scenario = std::move(*scenario);
    }
    if (!sim.options.record_path.empty()) {
        auto record = open_record(sim.options.record_path, start);
        if (!record) {
            std::fprintf(stderr, "scanner-sim: error: %s\n", record.error().text.c_str());
            return 1;
        }
        sim.record = std::move(*record);
    }
    sim.market = make_market(sim.options.market);

    boost::asio::io_context io{1};
    auto ws_port = start_ws_endpoint(io, sim);
    if (!ws_port) {
        std::fprintf(stderr, "scanner-sim: %s\n", ws_port.error().text.c_str());
        return 1;
    }
    const char* scheme = sim.options.cert_path.empty() ? "ws" : "wss";
    std::printf("listening %s %s\n", scheme, host_port(sim.options.host, *ws_port).c_str());

    if (sim.options.quic_port) {
#ifdef SCANNER_SIM_HAS_QUIC
        auto quic_port = start_quic_endpoint(io, sim);
        if (!quic_port) {
            std::fprintf(stderr, "scanner-sim: %s\n", quic_port.error().text.c_str());
            return 1;
        }
        std::printf("listening quic %s\n", host_port(sim.options.host, *quic_port).c_str());
#else
        std::fprintf(stderr, "scanner-sim: error: this build has no QUIC endpoint\n");
        return 2;
#endif
    }
    std::fflush(stdout);

    boost::asio::signal_set stop_signals(io, SIGINT, SIGTERM);
    stop_signals.async_wait([&](const boost::system::error_code&, int) { io.stop(); });
    io.run();
    return 0;
}
