// scanner-sim: the simulated Quillmark scanner service, for the demo and the tests.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <system_error>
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

// The chaos control; its frozen state goes to standard output, one line.
void start_chaos(SimContext& sim, std::chrono::steady_clock::time_point start) {
    auto chaos = std::make_unique<ChaosControl>();
    chaos->seed = *sim.options.chaos_seed;
    chaos->every = std::chrono::duration_cast<ChaosClock::duration>(std::chrono::duration<double>(sim.options.chaos_every));
    chaos->plan = sim.options.plan;
    chaos->market = sim.market;
    chaos->record = sim.record.get();
    chaos->print = [](const std::string& line) {
        // A line that cannot be written is missed by whoever waits for it, which is how it shows.
        (void)std::fputs(line.c_str(), stdout);
        (void)std::fputc('\n', stdout);
        (void)std::fflush(stdout);
    };
    const auto every_ms = std::chrono::duration_cast<std::chrono::milliseconds>(chaos->every).count();
    const auto monotonic_ms = std::chrono::duration_cast<std::chrono::milliseconds>(start.time_since_epoch()).count();
    record_chaos(chaos->record, "start",
                 "seed=" + std::to_string(chaos->seed) + " every_ms=" + std::to_string(every_ms) +
                     " monotonic_ms=" + std::to_string(monotonic_ms));
    sim.chaos = std::move(chaos);
}

// SIGUSR1 calms the chaos, SIGUSR2 freezes the market (see chaos.hpp).
void handle_chaos_signals(boost::asio::signal_set& signals, ChaosControl& chaos) {
    signals.async_wait([&signals, &chaos](const boost::system::error_code& ec, int signal) {
        if (ec) return;
        if (signal == SIGUSR1) chaos_calm(chaos);
        if (signal == SIGUSR2) chaos_freeze(chaos);
        handle_chaos_signals(signals, chaos);
    });
}

std::string host_port(const std::string& host, std::uint16_t port) {
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// The whole run; main adds the last resort for what escapes it.
int serve(int argc, char** argv) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    auto parsed = parse_sim_options(args);
    blank_api_key(argc, argv);
    if (!parsed) {
        (void)std::fprintf(stderr, "scanner-sim: error: %s\nFor more information, try 'scanner-sim --help'.\n",
                           parsed.error().text.c_str());
        return 2;
    }
    if (parsed->help) {
        if (std::fputs(sim_usage().c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
            (void)std::fprintf(stderr, "scanner-sim: error: cannot write to standard output: %s\n",
                               std::generic_category().message(errno).c_str());
            return 1;
        }
        return 0;
    }
    if (std::signal(SIGPIPE, SIG_IGN) == SIG_ERR) {
        (void)std::fprintf(stderr, "scanner-sim: error: cannot ignore SIGPIPE: %s\n",
                           std::generic_category().message(errno).c_str());
        return 1;
    }

    SimContext sim;
    sim.options = std::move(*parsed);
    const auto start = std::chrono::steady_clock::now();
    if (!sim.options.scenario_path.empty()) {
        auto scenario = load_scenario(sim.options.scenario_path);
        if (!scenario) {
            (void)std::fprintf(stderr, "scanner-sim: error: %s\n", scenario.error().text.c_str());
            return 2;
        }
        sim.scenario = std::move(*scenario);
    }
    boost::asio::io_context io{1};
    if (!sim.options.record_path.empty()) {
        auto record = open_record(sim.options.record_path, start);
        if (!record) {
            (void)std::fprintf(stderr, "scanner-sim: error: %s\n", record.error().text.c_str());
            return 1;
        }
        sim.record = std::move(*record);
        // A record cut short would be judged as if it were whole: stop serving instead.
        sim.record->on_failure = [&io] { io.stop(); };
    }
    sim.market = make_market(sim.options.market);
    if (sim.options.chaos_seed) start_chaos(sim, start);

    // Registered before the endpoints run, so that an early signal is not lost.
    boost::asio::signal_set chaos_signals(io);
    if (sim.chaos) {
        chaos_signals.add(SIGUSR1);
        chaos_signals.add(SIGUSR2);
        handle_chaos_signals(chaos_signals, *sim.chaos);
    }
    auto ws_port = start_ws_endpoint(io, sim);
    if (!ws_port) {
        (void)std::fprintf(stderr, "scanner-sim: %s\n", ws_port.error().text.c_str());
        return 1;
    }
    const char* scheme = sim.options.cert_path.empty() ? "ws" : "wss";
    (void)std::printf("listening %s %s\n", scheme, host_port(sim.options.host, *ws_port).c_str());

    if (sim.options.quic_port) {
#ifdef SCANNER_SIM_HAS_QUIC
        auto quic_port = start_quic_endpoint(io, sim);
        if (!quic_port) {
            (void)std::fprintf(stderr, "scanner-sim: %s\n", quic_port.error().text.c_str());
            return 1;
        }
        (void)std::printf("listening quic %s\n", host_port(sim.options.host, *quic_port).c_str());
#else
        (void)std::fprintf(stderr, "scanner-sim: error: this build has no QUIC endpoint\n");
        return 2;
#endif
    }
    // The lines above are checked here, where they must have reached whoever waits for them.
    if (std::fflush(stdout) != 0) {
        (void)std::fprintf(stderr, "scanner-sim: error: cannot write to standard output: %s\n",
                           std::generic_category().message(errno).c_str());
        return 1;
    }

    boost::asio::signal_set stop_signals(io, SIGINT, SIGTERM);
    stop_signals.async_wait([&](const boost::system::error_code&, int) { io.stop(); });
    io.run();
    if (sim.record) {
        const std::lock_guard lock(sim.record->mutex);
        if (sim.record->failure) {
            (void)std::fprintf(stderr, "scanner-sim: error: %s\n", sim.record->failure->c_str());
            return 1;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // What the simulator does not handle itself (memory exhausted, say) still ends it with a
    // reason and status 1 rather than an abort.
    try {
        return serve(argc, argv);
    } catch (const std::exception& e) {
        (void)std::fprintf(stderr, "scanner-sim: error: %s\n", e.what());
    } catch (...) {
        (void)std::fprintf(stderr, "scanner-sim: error: unexpected failure\n");
    }
    return 1;
}
