// The WebSocket feed end to end over loopback, against scanner-sim (spawned).
//
//   rows/s into App   the real client (ws_consumer_loop: read, decode, apply under the lock)
//   rows/s baseline   a bare Beast reader that drops every message: what the simulator
//                     can produce and send, the limit of the measurement
//   CPU               of the client, and of the whole vornel program in tmux, at the default
//                     rate with 10,000 symbols, beside the bare reader at that rate
//
// Rows are counted by the simulator ("end" event of its record); the client reads as fast as
// it can, so the socket's back-pressure ties the sender to it: what was sent was applied,
// give or take the few messages in the socket buffers.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "feed/ws/client.hpp"
#include "sim_process.hpp"
#include "state/app.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using namespace std::chrono_literals;

// scanner-sim with `args` on a free loopback port, recording into a folder of its own.
struct Sim {
    vornel::testing::TempDir dir;  // outlives the process
    std::unique_ptr<vornel::testing::SimProcess> process;
    std::string record;
    int port = 0;
};

std::unique_ptr<Sim> start_sim(std::vector<std::string> args) {
    auto sim = std::make_unique<Sim>();
    sim->record = sim->dir.file("record.jsonl").string();
    args.insert(args.end(), {"--record", sim->record});
    auto started = vornel::testing::start_sim(std::move(args));
    if (!started) return nullptr;
    sim->process = std::move(*started);
    sim->port = sim->process->port;
    return sim;
}

// What the simulator says it sent on its first connection, and for how long.
struct Sent {
    double rows = 0, messages = 0, bytes = 0, seconds = 0;
};

Sent sent_on_first_connection(const std::string& record) {
    Sent sent;
    double open_ms = -1, end_ms = -1;
    // The end event may reach the file a little after the connection closes, so the file is read
    // again from the start up to 500 times, 10 ms apart, about five seconds of waiting in all.
    for (int tries = 0; tries < 500 && end_ms < 0; ++tries) {
        std::ifstream in(record);
        std::string line;
        while (std::getline(in, line)) {
            const auto j = nlohmann::json::parse(line, nullptr, false);
            // A line still being written fails to parse and is discarded without an exception. A
            // line with no "conn" defaults to 1 and is skipped like one from a later connection.
            if (j.is_discarded() || j.value("conn", 1) != 0 || j.value("kind", "") != "event") continue;
            if (j["event"] == "open") open_ms = j["t_ms"].get<double>();
            if (j["event"] == "end") {
                end_ms = j["t_ms"].get<double>();
                std::istringstream detail(j["detail"].get<std::string>());
                std::string word;
                while (detail >> word) {
                    const auto eq = word.find('=');
                    const double value = std::stod(word.substr(eq + 1));
                    if (word.starts_with("rows=")) sent.rows = value;
                    if (word.starts_with("messages=")) sent.messages = value;
                    if (word.starts_with("bytes=")) sent.bytes = value;
                }
            }
        }
        if (end_ms < 0) std::this_thread::sleep_for(10ms);
    }
    // With open at 120 ms and end at 4120 ms this gives 4.0 seconds. If either event is missing
    // the result is 0, which the reports treat as no rate.
    sent.seconds = open_ms >= 0 && end_ms > open_ms ? (end_ms - open_ms) / 1000.0 : 0.0;
    return sent;
}

// User plus system time of all threads in this process. The simulator is a separate process, so
// its work is not counted.
double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// A bare reader: the WebSocket handshake, then every message read and dropped.
asio::awaitable<void> bare_reader(int port) {
    auto executor = co_await asio::this_coro::executor;
    asio::ip::tcp::socket socket(executor);
    const asio::ip::tcp::endpoint where(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port));
    auto [connect_ec] = co_await socket.async_connect(where, asio::as_tuple(asio::use_awaitable));
    if (connect_ec) co_return;
    beast::websocket::stream<asio::ip::tcp::socket> ws(std::move(socket));
    // Allows messages up to 64 MiB (64 x 1,048,576 bytes), since a message over the limit would
    // end the read with an error.
    ws.read_message_max(64u << 20);
    const std::string host = "127.0.0.1:" + std::to_string(port);
    const std::string target = "/api/ws/scanner";
    auto [handshake_ec] = co_await ws.async_handshake(host, target, asio::as_tuple(asio::use_awaitable));
    if (handshake_ec) co_return;
    beast::flat_buffer buffer;
    for (;;) {
        auto [ec, n] = co_await ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
        if (ec) co_return;
        // Without this each message would be appended to the ones before it and the buffer would
        // keep growing.
        buffer.consume(n);
    }
}

enum class Reader { bare, client };

// Runs one reader against the simulator for `window`; returns (what was sent, client CPU seconds).
std::pair<Sent, double> run_reader(Reader reader, const std::vector<std::string>& sim_args,
                                   std::chrono::milliseconds window) {
    auto sim = start_sim(sim_args);
    if (!sim) return {};
    const std::string url = "ws://127.0.0.1:" + std::to_string(sim->port) + "/api/ws/scanner";
    auto io = std::make_unique<asio::io_context>();
    auto app = vornel::make_app_handle(50);
    if (reader == Reader::bare) {
        asio::co_spawn(*io, bare_reader(sim->port), asio::detached);
    } else {
        asio::co_spawn(*io, vornel::ws_consumer_loop(app, url), asio::detached);
    }
    const double cpu_before = cpu_seconds();
    std::thread runner([&] { io->run(); });
    std::this_thread::sleep_for(window);
    io->stop();
    runner.join();
    io.reset();  // closes the connection: the simulator records what it sent
    const double cpu = cpu_seconds() - cpu_before;
    return {sent_on_first_connection(sim->record), cpu};
}

const std::vector<std::string> fast_market = {
    "--symbols", "10000", "--batch", "1000", "--rate", "0", "--ping-every", "0", "--afterhours-every", "0"};
const std::vector<std::string> default_market = {"--symbols", "10000"};

void report_rate(benchmark::State& state, const Sent& sent) {
    state.SetIterationTime(sent.seconds);
    // Dividing by the simulator's own open-to-end time, not the requested window, leaves out
    // start-up and connecting. A run that recorded nothing reports 0 instead of dividing by zero.
    state.counters["rows_per_s"] = sent.seconds > 0 ? sent.rows / sent.seconds : 0;
    state.counters["MB_per_s"] = sent.seconds > 0 ? sent.bytes / sent.seconds / 1e6 : 0;
    state.counters["messages"] = sent.messages;
}

void BM_RowsPerSecond_BareReader_Baseline(benchmark::State& state) {
    for (auto _ : state) report_rate(state, run_reader(Reader::bare, fast_market, 4s).first);
}

void BM_RowsPerSecond_ClientIntoApp(benchmark::State& state) {
    for (auto _ : state) report_rate(state, run_reader(Reader::client, fast_market, 4s).first);
}

void report_cpu(benchmark::State& state, const std::pair<Sent, double>& run) {
    const auto& [sent, cpu] = run;
    state.SetIterationTime(sent.seconds);
    // Percent of one core: 0.3 CPU seconds over 6 seconds is 5%. Work on several threads could
    // take it above 100.
    state.counters["cpu_pct"] = sent.seconds > 0 ? 100.0 * cpu / sent.seconds : 0;
    state.counters["rows_per_s"] = sent.seconds > 0 ? sent.rows / sent.seconds : 0;
}

void BM_CpuAtDefaultRate10k_BareReader_Baseline(benchmark::State& state) {
    for (auto _ : state) report_cpu(state, run_reader(Reader::bare, default_market, 6s));
}

void BM_CpuAtDefaultRate10k_Client(benchmark::State& state) {
    for (auto _ : state) report_cpu(state, run_reader(Reader::client, default_market, 6s));
}

#ifdef VORNEL_PATH
// CPU seconds of a process so far, from /proc.
double process_cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The program name sits in parentheses and may itself hold spaces or a ')', so fields are
    // counted from the last ')'. Skipping two characters lands on field 3, which is why the loop
    // starts at 3.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14) utime = std::stod(field);
        if (i == 15) {
            stime = std::stod(field);
            break;
        }
    }
    // The two fields are in clock ticks: at 100 ticks a second, 250 + 50 ticks are 3.0 seconds.
    return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The whole program in a tmux pane of 130x40: feed, decode, apply, and ten frames a second.
void BM_CpuAtDefaultRate10k_VornelInTmux(benchmark::State& state) {
    for (auto _ : state) {
        auto sim = start_sim(default_market);
        if (!sim) {
            state.SkipWithError("scanner-sim did not start");
            return;
        }
        const std::string socket = "vornel-bench-" + std::to_string(getpid());
        const std::string url = "ws://127.0.0.1:" + std::to_string(sim->port) + "/api/ws/scanner";
        const std::string start =
            "tmux -L " + socket + " -f /dev/null new-session -d -x 130 -y 40 '" VORNEL_PATH " --url " + url + "'";
        if (std::system(start.c_str()) != 0) {
            state.SkipWithError("tmux did not start");
            return;
        }
        std::this_thread::sleep_for(2s);  // connected, snapshot applied
        FILE* pane = popen(("tmux -L " + socket + " display-message -p '#{pane_pid}'").c_str(), "r");
        int pid = 0;
        if (pane) {
            if (std::fscanf(pane, "%d", &pid) != 1) pid = 0;
            pclose(pane);
        }
        const double before = process_cpu_seconds(pid);
        const auto wall_before = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(6s);
        const double after = process_cpu_seconds(pid);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
        std::system(("tmux -L " + socket + " kill-server").c_str());
        if (pid <= 0 || before < 0 || after < 0) {
            state.SkipWithError("could not read the CPU time of vornel");
            return;
        }
        state.SetIterationTime(wall);
        state.counters["cpu_pct"] = 100.0 * (after - before) / wall;
    }
}
BENCHMARK(BM_CpuAtDefaultRate10k_VornelInTmux)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
#endif

// Every iteration starts a simulator and lasts seconds, so the count is fixed at one. Manual time
// makes the library report the value given to SetIterationTime instead of the time spent in the
// loop.
BENCHMARK(BM_RowsPerSecond_BareReader_Baseline)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_RowsPerSecond_ClientIntoApp)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_CpuAtDefaultRate10k_BareReader_Baseline)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_CpuAtDefaultRate10k_Client)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
