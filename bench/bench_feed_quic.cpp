// The QUIC feed end to end over loopback, beside the same feed over WebSocket in the same run,
// both against scanner-sim (spawned) streaming its market as fast as it can.
//
//   rows/s WebSocket   the real WebSocket client (ws_consumer_loop) into App: the baseline
//   rows/s QUIC        the real QUIC client (quic_consumer_loop, TLS 1.3 with a test CA) into App;
//                      each run also gives the client's CPU time per row, and the QUIC run both
//                      figures as multiples of the WebSocket run's (rows_per_s_x_websocket,
//                      cpu_per_row_x_websocket)
//   heap per message   what the client's heap grows by per message received: one message per
//                      stream (the feed's format) beside the same messages on a single stream.
//                      A QUIC stack that kept the streams the peer opened for sending until the
//                      connection ends (as ngtcp2 0.12 does) would show it here.
//   resident memory    the whole client process (the real feed client into App) after 20,000 and
//                      after 200,000 messages from scanner-sim on one connection: it stays flat.
//
// Rows are counted by the simulator ("end" event of its record) over the time its connection
// was open. Both clients read as fast as they can and flow control ties the sender to them:
// over WebSocket the socket buffers, over QUIC the client's windows (at most 16 MiB of
// messages handed to the transport but not yet applied when the window closes).
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <malloc.h>
#include <nlohmann/json.hpp>

#include "feed/quic/endpoint.hpp"
#include "feed/quic_client.hpp"
#include "feed/ws_client.hpp"
#include "feed_server/encode.hpp"
#include "feed_server/quic_server.hpp"
#include "quic_test_support.hpp"
#include "sim_process.hpp"
#include "state/app.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// A test CA and a certificate for 127.0.0.1, made for this run and removed after it; null when
// openssl failed.
std::unique_ptr<vornel::quic_test::TestPki> make_certificates() {
    try {
        auto pki = std::make_unique<vornel::quic_test::TestPki>();
        pki->leaf("server", "IP:127.0.0.1");
        return pki;
    } catch (const std::exception&) {
        return nullptr;
    }
}

// scanner-sim with WebSocket and QUIC endpoints on free loopback ports and a record file.
struct Sim {
    vornel::testing::TempDir dir;  // outlives the process
    std::unique_ptr<vornel::testing::SimProcess> process;
    std::string record;
    std::string ws_port, quic_port;
};

std::unique_ptr<Sim> start_sim(const vornel::quic_test::TestPki& certs, std::vector<std::string> args) {
    auto sim = std::make_unique<Sim>();
    sim->record = sim->dir.file("record.jsonl").string();
    args.insert(args.end(), {"--quic-port", "0", "--cert", certs.path("server.pem"), "--key", certs.path("server.key"),
                             "--record", sim->record});
    auto started = vornel::testing::start_sim(std::move(args));
    if (!started) return nullptr;
    sim->process = std::move(*started);
    sim->ws_port = std::to_string(sim->process->port);
    sim->quic_port = std::to_string(sim->process->quic_port);
    return sim;
}

struct Sent {
    double rows = 0, messages = 0, bytes = 0, seconds = 0;
    double client_cpu_seconds = 0;  // user and system time of this process (the client) meanwhile
};

// User plus system CPU time of this process so far.
double process_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// What the simulator says it sent on its first connection, and for how long it was open.
Sent sent_on_first_connection(const std::string& record) {
    Sent sent;
    double open_ms = -1, end_ms = -1;
    for (int tries = 0; tries < 500 && end_ms < 0; ++tries) {
        std::ifstream in(record);
        for (std::string line; std::getline(in, line);) {
            const auto j = nlohmann::json::parse(line, nullptr, false);
            if (j.is_discarded() || j.value("conn", 1) != 0 || j.value("kind", "") != "event") continue;
            if (j["event"] == "open") open_ms = j["t_ms"].get<double>();
            if (j["event"] == "end") {
                end_ms = j["t_ms"].get<double>();
                std::istringstream detail(j["detail"].get<std::string>());
                for (std::string word; detail >> word;) {
                    const double value = std::stod(word.substr(word.find('=') + 1));
                    if (word.starts_with("rows=")) sent.rows = value;
                    if (word.starts_with("messages=")) sent.messages = value;
                    if (word.starts_with("bytes=")) sent.bytes = value;
                }
            }
        }
        if (end_ms < 0) std::this_thread::sleep_for(10ms);
    }
    sent.seconds = open_ms >= 0 && end_ms > open_ms ? (end_ms - open_ms) / 1000.0 : 0.0;
    return sent;
}

enum class Transport { websocket, quic };

// The program's runtime: one worker thread, the io_context told it is the only one.
constexpr int program_workers = 1;

// One client against a fresh simulator for `window`, on the program's worker threads.
Sent run_client(Transport transport, std::chrono::milliseconds window) {
    const auto certificates = make_certificates();
    if (!certificates) return {};
    const auto& certs = *certificates;
    const std::vector<std::string> fast_market = {
        "--symbols", "10000", "--batch", "1000", "--rate", "0", "--ping-every", "0", "--afterhours-every", "0"};
    auto sim = start_sim(certs, fast_market);
    if (!sim) return {};
    auto io = std::make_unique<asio::io_context>(program_workers);
    auto app = vornel::make_app_handle(50);
    if (transport == Transport::websocket) {
        // The WebSocket endpoint serves wss with the same certificate; the client trusts it
        // through OpenSSL's standard variable, read when its TLS context is made.
        setenv("SSL_CERT_FILE", certs.ca_file().c_str(), 1);
        const std::string url = "wss://127.0.0.1:" + sim->ws_port + "/api/ws/scanner";
        asio::co_spawn(asio::make_strand(*io), vornel::ws_consumer_loop(app, url), asio::detached);
    } else {
        const std::string url = "quic://127.0.0.1:" + sim->quic_port;
        asio::co_spawn(asio::make_strand(*io),
                       vornel::quic_consumer_loop(url, "", app, vornel::QuicClientOptions{certs.ca_file()}), asio::detached);
    }
    const double cpu_before = process_cpu_seconds();
    std::vector<std::thread> workers;
    for (int i = 0; i < program_workers; ++i) workers.emplace_back([&] { io->run(); });
    std::this_thread::sleep_for(window);
    io->stop();
    for (auto& worker : workers) worker.join();
    const double cpu_used = process_cpu_seconds() - cpu_before;
    io.reset();  // drops the connection: the simulator records what it sent
    Sent sent = sent_on_first_connection(sim->record);
    sent.client_cpu_seconds = cpu_used;
    return sent;
}

void report(benchmark::State& state, const Sent& sent) {
    if (sent.seconds <= 0) {
        state.SkipWithError("no connection was recorded");
        return;
    }
    state.SetIterationTime(sent.seconds);
    state.counters["rows_per_s"] = sent.rows / sent.seconds;
    // The client's CPU time per row applied: what a row costs, whatever the speed reached.
    if (sent.rows > 0) state.counters["client_cpu_us_per_row"] = sent.client_cpu_seconds * 1e6 / sent.rows;
    state.counters["MB_per_s"] = sent.bytes / sent.seconds / 1e6;
    state.counters["messages"] = sent.messages;
}

// The WebSocket run's figures, for the QUIC run to set itself beside.
std::optional<Sent> websocket_run;

void BM_RowsPerSecond_WebSocketTls_Baseline(benchmark::State& state) {
    for (auto _ : state) {
        const Sent sent = run_client(Transport::websocket, 4s);
        report(state, sent);
        if (sent.seconds > 0 && sent.rows > 0) websocket_run = sent;
    }
}

// Beside the WebSocket run of the same process: rows/s as a share of its rows/s, and CPU
// per row as a multiple of its CPU per row.
void BM_RowsPerSecond_Quic(benchmark::State& state) {
    for (auto _ : state) {
        const Sent sent = run_client(Transport::quic, 4s);
        report(state, sent);
        if (websocket_run && sent.seconds > 0 && sent.rows > 0) {
            const Sent& ws = *websocket_run;
            state.counters["rows_per_s_x_websocket"] = (sent.rows / sent.seconds) / (ws.rows / ws.seconds);
            state.counters["cpu_per_row_x_websocket"] =
                (sent.client_cpu_seconds / sent.rows) / (ws.client_cpu_seconds / ws.rows);
        }
    }
}

// Heap growth per message on the client while `count` small messages arrive, each on a stream
// of its own or all on one stream; measured from the 1000th message on.
std::optional<double> heap_per_message(bool stream_per_message, int count) {
    const auto certificates = make_certificates();
    if (!certificates) return std::nullopt;
    const auto& certs = *certificates;
    auto credentials = vornel::quic::server_credentials(certs.path("server.pem"), certs.path("server.key"));
    if (!credentials) return std::nullopt;
    vornel::quic::Limits server_limits;
    server_limits.max_streams_bidi = 1;
    server_limits.max_stream_data_bidi_remote = 65536;
    server_limits.max_data = 65536;
    asio::io_context server_io(1);
    auto executor = server_io.get_executor();
    auto serve = [count, stream_per_message](vornel::quic::ConnectionPtr conn) -> asio::awaitable<void> {
        if (!co_await conn->handshake()) co_return;
        int64_t single = -1;
        for (int i = 0; i < count; ++i) {
            std::string message(4, '\0');
            message[3] = 8;
            message += "{\"t\":1} ";  // 8 bytes, as the prefix says
            if (stream_per_message || single < 0) {
                auto stream = co_await conn->open_uni_stream();
                if (!stream) co_return;
                single = *stream;
            }
            const bool last = stream_per_message || i + 1 == count;
            if (!co_await conn->write_all(single, std::move(message), last)) co_return;
            if (stream_per_message) conn->release_stream(single);
        }
        co_await conn->sleep_until(vornel::quic::Clock::time_point::max());
    };
    auto listener = vornel::quic::Listener::open(
        executor, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0),
        vornel::quic::ServerOptions{"bench", *credentials, server_limits},
        [executor, serve](vornel::quic::ConnectionPtr conn) { asio::co_spawn(executor, serve(conn), asio::detached); });
    if (!listener) return std::nullopt;
    std::thread server_thread([&] { server_io.run(); });

    asio::io_context client_io(1);
    vornel::quic::ClientOptions options;
    options.alpn = "bench";
    options.ca_file = certs.ca_file();
    options.limits.max_streams_uni = 100;
    options.limits.max_stream_data_uni = 4 << 20;
    options.limits.max_data = 16 << 20;
    auto server = (*listener)->local_endpoint();
    auto receive = [&]() -> asio::awaitable<std::optional<double>> {
        auto conn = co_await vornel::quic::connect(server, "127.0.0.1", options);
        if (!conn) co_return std::nullopt;
        auto c = *conn;
        std::array<char, 12> message{};
        std::size_t base = 0;
        int64_t stream = -1;
        for (int i = 0; i < count; ++i) {
            if (stream_per_message || stream < 0) {
                auto next = co_await c->accept_uni_stream();
                if (!next) co_return std::nullopt;
                stream = *next;
            }
            if (!co_await c->read_exact(stream, message)) co_return std::nullopt;
            if (stream_per_message) c->release_stream(stream);
            if (i == 1000) base = mallinfo2().uordblks;
        }
        const double grown = static_cast<double>(mallinfo2().uordblks) - static_cast<double>(base);
        c->disconnect();
        co_return grown / (count - 1001);
    };
    auto result = asio::co_spawn(client_io, receive(), asio::use_future);
    client_io.run();
    asio::post(server_io, [&] { (*listener)->stop(); });
    server_io.stop();
    server_thread.join();
    return result.get();
}

void report_heap(benchmark::State& state, std::optional<double> bytes) {
    if (!bytes) {
        state.SkipWithError("the run failed");
        return;
    }
    state.counters["heap_bytes_per_message"] = *bytes;
}

void BM_HeapPerMessage_OneStream_Baseline(benchmark::State& state) {
    for (auto _ : state) report_heap(state, heap_per_message(false, 50'000));
}

void BM_HeapPerMessage_StreamPerMessage(benchmark::State& state) {
    for (auto _ : state) report_heap(state, heap_per_message(true, 50'000));
}

// Resident size of this process, in bytes.
double resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    double pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<double>(sysconf(_SC_PAGESIZE));
}

struct Resident {
    double after_first = 0, after_all = 0;
};

// The real feed client (one connection, as the program runs it) against scanner-sim playing a
// script of `total` update messages for one symbol, its price counting up, with a pause after
// the first `first` messages in which the client's resident size is taken.
std::optional<Resident> resident_over_messages(int first, int total) {
    const auto certificates = make_certificates();
    if (!certificates) return std::nullopt;
    const auto& certs = *certificates;
    const std::string scenario = certs.path("flood.txt");
    {
        std::ofstream script(scenario);
        for (int i = 1; i <= total; ++i) {
            vornel::SymbolRow row;
            row.sym = "FLOOD";
            row.last = i;
            row.vol = 1000;
            row.hod = i;
            row.hodc = 1;
            row.dvol = 1000.0 * i;
            row.tc = 10;
            row.vpm = 5;
            script << "text " << vornel::encode_ws_message(vornel::Update{{row}}) << "\n";
            if (i == first) script << "wait 3000\n";
        }
    }
    auto sim = start_sim(certs, {"--scenario", scenario});
    if (!sim) return std::nullopt;
    auto io = std::make_unique<asio::io_context>(program_workers);
    auto app = vornel::make_app_handle(50);
    vornel::QuicClientOptions options;
    options.ca_file = certs.ca_file();
    asio::co_spawn(asio::make_strand(*io),
                   vornel::quic_consumer_loop("quic://127.0.0.1:" + sim->quic_port, "", app, options), asio::detached);
    std::vector<std::thread> workers;
    for (int i = 0; i < program_workers; ++i) workers.emplace_back([&] { io->run(); });
    auto last = [&] {
        std::lock_guard lock(app->mutex);
        auto it = app->app.rows_by_symbol.find("FLOOD");
        return it == app->app.rows_by_symbol.end() ? 0.0 : it->second.last;
    };
    auto wait_for = [&](double value) {
        const auto deadline = std::chrono::steady_clock::now() + 600s;
        while (last() < value && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
        return last() >= value;
    };
    std::optional<Resident> resident;
    if (wait_for(first)) {
        Resident r;
        r.after_first = resident_bytes();
        if (wait_for(total)) {
            r.after_all = resident_bytes();
            resident = r;
        }
    }
    io->stop();
    for (auto& worker : workers) worker.join();
    return resident;
}

void BM_ResidentMemory_200000Messages(benchmark::State& state) {
    for (auto _ : state) {
        auto resident = resident_over_messages(20'000, 200'000);
        if (!resident) {
            state.SkipWithError("the run failed");
            return;
        }
        state.counters["rss_MB_after_20000"] = resident->after_first / 1e6;
        state.counters["rss_MB_after_200000"] = resident->after_all / 1e6;
        state.counters["growth_MB"] = (resident->after_all - resident->after_first) / 1e6;
    }
}

BENCHMARK(BM_HeapPerMessage_OneStream_Baseline)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_HeapPerMessage_StreamPerMessage)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_RowsPerSecond_WebSocketTls_Baseline)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_RowsPerSecond_Quic)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_ResidentMemory_200000Messages)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
