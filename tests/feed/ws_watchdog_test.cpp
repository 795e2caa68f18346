// The WebSocket client's watchdog against scanner-sim, over ws and wss: a
// service that sends nothing is pinged, one that does not answer either is
// left, and one that answers (or sends anything at all) is kept.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sim_process.hpp"
#include "ws_client_runner.hpp"

namespace vornel::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Short limits so that each case takes seconds: Ping after 1 s of silence, the end 1 s later.
WsWatchdog short_watchdog() { return {1s, 1s}; }

class WsWatchdogTest : public ::testing::TestWithParam<std::string> {
protected:
    static void SetUpTestSuite() {
        dir = new TempDir;
        const std::string in_dir = "cd '" + dir->path.string() + "' && ";
        dir->write("sim.ext", "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
        const std::string commands[] = {
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -keyout ca.key -out ca.pem "
            "-subj '/CN=vornel watchdog test ca' -addext basicConstraints=critical,CA:TRUE "
            "-addext keyUsage=critical,keyCertSign,cRLSign",
            "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout sim.key -out sim.csr -subj /CN=sim",
            "openssl x509 -req -in sim.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -out sim.pem -extfile sim.ext",
        };
        certificates = true;
        for (const auto& command : commands)
            certificates = certificates && std::system((in_dir + command + " >/dev/null 2>&1").c_str()) == 0;
    }
    static void TearDownTestSuite() { delete dir; }
    void SetUp() override {
        if (GetParam() == "wss") {
            ASSERT_TRUE(certificates) << "openssl could not make the test certificates";
        }
        record = dir->file("record-" + GetParam() + "-" + std::to_string(++runs)).string();
    }

    // scanner-sim playing `scenario` over this case's scheme, recording to `record`.
    std::unique_ptr<SimProcess> start(const std::string& scenario, int symbols = 10) {
        std::vector<std::string> args{"--symbols",  std::to_string(symbols),
                                      "--scenario", dir->write("scenario-" + std::to_string(runs), scenario),
                                      "--record",   record};
        if (GetParam() == "wss") {
            for (const char* arg : {"--cert", "sim.pem", "--key", "sim.key"})
                args.push_back(std::string(arg).starts_with("--") ? arg : dir->file(arg).string());
        }
        auto sim = start_sim(std::move(args));
        if (!sim) {
            ADD_FAILURE() << sim.error().text;
            return nullptr;
        }
        return std::move(*sim);
    }

    WsClientOptions options() const {
        WsClientOptions o;
        if (GetParam() == "wss") o.ca_file = dir->file("ca.pem").string();
        o.watchdog = short_watchdog();
        return o;
    }

    // Watches `client` for `span`; true when it stayed connected throughout.
    static bool connected_throughout(const ClientRunner& client, Clock::duration span) {
        const auto until = Clock::now() + span;
        bool always = true;
        while (Clock::now() < until) {
            always = always && client.connected();
            std::this_thread::sleep_for(20ms);
        }
        return always;
    }

    static inline TempDir* dir = nullptr;
    static inline bool certificates = false;
    static inline int runs = 0;
    std::string record;
};

TEST_P(WsWatchdogTest, AServiceThatNeitherSendsNorAnswersIsLeftAfterPingAndAnswerTime) {
    // A hung service: the connection is up, the snapshot came, then nothing, and the
    // service never reads, so the Ping goes unanswered.
    auto sim = start("deaf\nsnapshot\n");
    ASSERT_TRUE(sim);
    const auto app = make_app_handle(50);
    const auto started = Clock::now();
    const auto ended = run_one_attempt(sim->url(), options(), 20s, app);
    const auto took = Clock::now() - started;
    ASSERT_TRUE(ended.has_value()) << "the attempt was still running after 20 s";
    ASSERT_FALSE(ended->ok());
    EXPECT_EQ(ended->error().text, "no progress from the service for 2.000000 s");
    EXPECT_GE(took, 2s) << "left before the Ping had its time";
    EXPECT_FALSE(app->app.connected);
    EXPECT_EQ(app->app.rows_by_symbol.size(), 10u) << "the rows received stay";
}

TEST_P(WsWatchdogTest, AfterLeavingAHungServiceTheNextAttemptFollowsFiveSecondsLater) {
    auto sim = start("deaf\nsnapshot\nnext\nsnapshot\nsilent\n");
    ASSERT_TRUE(sim);
    ClientRunner client(sim->url(), options());
    ASSERT_TRUE(eventually([&] { return record_lines(record, "request").size() >= 2; }, 30s));
    ASSERT_TRUE(eventually([&] { return client.connected(); }));
    const auto requests = record_lines(record, "request");
    const auto opens = record_lines(record, "event", "open");
    ASSERT_GE(opens.size(), 1u);
    // Open, then 2 s of silence and the 5 s pause (with room for a slow, sanitized build).
    const auto gap = requests[1]["t_ms"].get<std::int64_t>() - opens[0]["t_ms"].get<std::int64_t>();
    EXPECT_GE(gap, 7000);
    EXPECT_LE(gap, 10000);
}

TEST_P(WsWatchdogTest, AQuietServiceThatAnswersPingsStaysConnected) {
    // Sends the snapshot, then nothing; its reader answers every Ping with a Pong.
    auto sim = start("snapshot\nsilent\n");
    ASSERT_TRUE(sim);
    ClientRunner client(sim->url(), options());
    ASSERT_TRUE(eventually([&] { return client.connected() && client.row_count() == 10; }));
    EXPECT_TRUE(connected_throughout(client, 6s)) << "three times the watchdog's limit";
    // A Ping each second of silence, answered each time, on the one connection.
    EXPECT_GE(record_lines(record, "event", "ping").size(), 3u);
    EXPECT_EQ(record_lines(record, "request").size(), 1u);
    EXPECT_TRUE(record_lines(record, "event", "message").empty()) << "no feed message is ever sent";
}

// What a service sends instead of silence; none of it draws a Ping.
struct Activity {
    std::string name;
    std::string scenario;
};

std::string repeated(const std::string& lines, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += lines;
    return out;
}

TEST_P(WsWatchdogTest, AnyFrameReceivedCountsSoABusyServiceIsNeverPinged) {
    for (const Activity& activity : {Activity{"updates", "snapshot\n" + repeated("wait 400\nupdate\n", 15)},
                                     Activity{"server pings", "snapshot\n" + repeated("wait 400\nping alive\n", 15)},
                                     Activity{"after-hours lists", "snapshot\n" + repeated("wait 400\nafterhours\n", 15)}}) {
        SCOPED_TRACE(activity.name);
        record = dir->file("record-" + GetParam() + "-" + std::to_string(++runs)).string();
        auto sim = start(activity.scenario + "silent\n");
        ASSERT_TRUE(sim);
        ClientRunner client(sim->url(), options());
        ASSERT_TRUE(eventually([&] { return client.connected(); }));
        EXPECT_TRUE(connected_throughout(client, 4s));
        EXPECT_TRUE(record_lines(record, "event", "ping").empty()) << "a service that sends was pinged";
        EXPECT_EQ(record_lines(record, "request").size(), 1u);
    }
}

// A message that comes a few bytes at a time: the service is alive only while
// 16 KiB of it come within the watchdog's 2 s. The snapshot of 1,500 symbols
// is about 320 KB, longer in coming at any of these rates than the watchdog waits.
struct Trickle {
    std::string name;
    std::string every_and_bytes;
    bool survives;
};

TEST_P(WsWatchdogTest, AMessageInProgressKeepsTheConnectionOnlyWhileItProgresses) {
    constexpr std::size_t symbols = 1500;
    for (const Trickle& trickle : {Trickle{"80 KiB/s", "100 8192", true}, Trickle{"2.5 KiB/s", "100 256", false},
                                   Trickle{"a byte each 200 ms", "200", false}}) {
        SCOPED_TRACE(trickle.name);
        record = dir->file("record-" + GetParam() + "-" + std::to_string(++runs)).string();
        // Deaf: the trickled frame goes around the service's WebSocket layer, so it must write no Pong.
        auto sim = start("deaf\ntrickle " + trickle.every_and_bytes + "\nsilent\n", symbols);
        ASSERT_TRUE(sim);
        const auto app = make_app_handle(50);
        const auto started = Clock::now();
        std::optional<Clock::time_point> whole;
        std::atomic<bool> over{false};
        auto watcher = std::thread([&] {
            eventually(
                [&] {
                    const std::lock_guard lock(app->mutex);
                    if (app->app.rows_by_symbol.size() == symbols) whole = Clock::now();
                    return whole.has_value() || over;
                },
                40s);
        });
        // The attempt ends either way: a deaf service that has sent everything is left 2 s later.
        const auto ended = run_one_attempt(sim->url(), options(), 30s, app);
        const auto took = Clock::now() - started;
        over = true;
        watcher.join();
        ASSERT_TRUE(ended.has_value()) << "the attempt was still running after 30 s";
        EXPECT_EQ(ended->error().text, "no progress from the service for 2.000000 s");
        if (trickle.survives) {
            ASSERT_TRUE(whole.has_value()) << "the message never arrived whole";
            EXPECT_GE(*whole - started, 3s) << "it came faster than the case needs";
            EXPECT_GE(took - (*whole - started), 1500ms) << "left long before the watchdog's time after the message";
        } else {
            EXPECT_FALSE(whole.has_value()) << "the trickled message was applied";
            EXPECT_GE(took, 2s);
            EXPECT_LE(took, 10s);
        }
    }
}

std::string scheme_name(const ::testing::TestParamInfo<std::string>& scheme) { return scheme.param; }

INSTANTIATE_TEST_SUITE_P(Schemes, WsWatchdogTest, ::testing::Values("ws", "wss"), scheme_name);

}  // namespace
}  // namespace vornel::testing
