// The faults a chaos seed plays, connection by connection, as the simulator's
// record tells them: a seed's run must stay the same run, whatever the code
// that plays it looks like. The expected runs are kept in
// sim_chaos_sequences.txt beside this file, one line per connection:
//
//   SEED CONN: accept TRANSPORT | open | fault DETAIL | refused STATUS | …
//
// Each case starts the real simulator under one seed and connects the real
// clients to it one after the other, wss and QUIC in turn, each attempt to its
// end. To record the runs anew (after a change that is meant to change them),
// set SIM_CHAOS_SEQUENCES_WRITE to a file: each case appends its lines there
// instead of comparing them, and reports itself skipped.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <boost/asio/strand.hpp>

#include "feed/quic/client.hpp"
#include "feed/ws/client.hpp"
#include "quic_test_support.hpp"
#include "sim_process.hpp"

namespace vornel {
namespace {

constexpr int attempts_per_seed = 8;

std::filesystem::path fixture_path() { return std::filesystem::path(__FILE__).parent_path() / "sim_chaos_sequences.txt"; }

// The lines of `seed` in the fixture, in order.
std::vector<std::string> expected_lines(std::uint64_t seed) {
    std::ifstream in(fixture_path());
    std::vector<std::string> out;
    const std::string prefix = std::to_string(seed) + " ";
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(prefix)) out.push_back(line);
    return out;
}

// One line per connection of the record: what the simulator decided and played,
// without what depends on timing (addresses, counts of messages).
std::vector<std::string> played_lines(std::uint64_t seed, const std::string& record_path) {
    std::map<std::uint64_t, std::string> by_conn;
    for (const auto& line : testing::read_record(record_path)) {
        if (line.value("kind", "") != "event") continue;
        const std::string event = line.value("event", "");
        std::string detail = line.value("detail", "");
        if (event == "accept") {
            detail = detail.substr(0, detail.find(' '));  // the transport, not the client's address
        } else if (event != "open" && event != "fault" && event != "refused") {
            continue;
        }
        std::string& text = by_conn[line.value("conn", std::uint64_t{0})];
        if (!text.empty()) text += " | ";
        text += detail.empty() ? event : event + " " + detail;
    }
    std::vector<std::string> out;
    for (const auto& [conn, text] : by_conn) out.push_back(std::to_string(seed) + " " + std::to_string(conn) + ": " + text);
    return out;
}

bool connection_ended(const std::string& record_path, std::uint64_t conn) {
    for (const auto& line : testing::record_lines(record_path, "event", "end"))
        if (line.value("conn", std::uint64_t{0}) == conn) return true;
    return false;
}

// One attempt of each client to its end, whatever ended it.
boost::asio::awaitable<bool> ws_attempt(std::string url, WsClientOptions options) {
    (void)co_await ws_connect_and_consume(make_app_handle(50), std::move(url), std::move(options));
    co_return true;
}
boost::asio::awaitable<bool> quic_attempt(std::string url, QuicClientOptions options) {
    (void)co_await quic_connect_and_consume(std::move(url), "", make_app_handle(50), std::move(options));
    co_return true;
}

struct SequenceCase {
    const char* name;
    std::uint64_t seed;
};

class SimChaosSequence : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(SimChaosSequence, TheSeedPlaysTheRecordedFaults) {
    const std::uint64_t seed = GetParam().seed;
    const char* write_to = std::getenv("SIM_CHAOS_SEQUENCES_WRITE");
    const std::vector<std::string> expected = expected_lines(seed);
    if (!write_to) {
        ASSERT_FALSE(expected.empty()) << "no recorded run of seed " << seed << " in " << fixture_path();
    }

    quic_test::TestPki pki;
    const auto leaf = pki.leaf("sim", "IP:127.0.0.1");
    const std::string record = pki.path("record.jsonl");
    auto sim = testing::start_sim({"--chaos", std::to_string(seed), "--chaos-every", "0.3", "--symbols", "200", "--cert",
                                   leaf.cert, "--key", leaf.key, "--quic-port", "0", "--record", record});
    ASSERT_TRUE(sim.ok()) << sim.error().text;
    const auto& process = **sim;

    quic_test::IoThreads client(1);
    for (int conn = 0; conn < attempts_per_seed; ++conn) {
        SCOPED_TRACE("connection " + std::to_string(conn));
        // A stalled handshake is given up soon. Every other connection is ended by a fault that
        // ends the simulator's play (a close, a reset, an oversize, a refusal): what it records
        // does not depend on how fast either side runs.
        if (conn % 2 == 0) {
            WsClientOptions options;
            options.ca_file = pki.ca_file();
            options.attempt_limit = std::chrono::seconds(4);
            ASSERT_TRUE(quic_test::run_task(client.io().get_executor(), ws_attempt(process.url(), options)));
        } else {
            QuicClientOptions options;
            options.ca_file = pki.ca_file();
            options.auth_limit = std::chrono::seconds(4);
            ASSERT_TRUE(
                quic_test::run_task(boost::asio::make_strand(client.io()), quic_attempt(process.quic_url(), options)));
        }
        // The next attempt is the next connection only once this one is over on the simulator's side too.
        ASSERT_TRUE(testing::eventually([&] { return connection_ended(record, static_cast<std::uint64_t>(conn)); }));
    }

    const std::vector<std::string> played = played_lines(seed, record);
    if (write_to) {
        std::ofstream out(write_to, std::ios::app);
        for (const auto& line : played) out << line << "\n";
        GTEST_SKIP() << "recorded seed " << seed << " in " << write_to;
    }
    EXPECT_EQ(played, expected);
}

INSTANTIATE_TEST_SUITE_P(Seeds, SimChaosSequence,
                         ::testing::Values(SequenceCase{"Seed1", 1}, SequenceCase{"Seed2", 2}, SequenceCase{"Seed3", 3},
                                           SequenceCase{"Seed4", 4}, SequenceCase{"Seed5", 5}, SequenceCase{"Seed6", 6}),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

}  // namespace
}  // namespace vornel
