// A QUIC server whose port is closed: the client's connected UDP socket hears
// the port-unreachable its host answers with, so a handshake there fails at
// once as refused (and the address race moves on), and an established
// connection whose server went away ends as a failure.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "feed/connect_race.hpp"
#include "feed/quic/endpoint.hpp"
#include "feed/quic/client.hpp"
#include "feed_server/quic_server.hpp"
#include "quic_test_support.hpp"
#include "sim_process.hpp"

namespace vornel {
namespace {

namespace asio = boost::asio;
using udp = asio::ip::udp;
using quic::ConnectionPtr;
using quic::Task;
using quic_test::IoThreads;
using quic_test::run_task;
using quic_test::TestPki;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

constexpr const char* alpn = "vornel-test";

struct Family {
    std::string label;
    std::string loopback;  // "127.0.0.1" or "::1"
    std::string any;       // where the client's socket is bound
};

std::string family_name(const ::testing::TestParamInfo<Family>& case_info) { return case_info.param.label; }

const auto families = ::testing::Values(Family{"Ipv4", "127.0.0.1", "0.0.0.0"}, Family{"Ipv6", "::1", "::"});

bool loopback_available(const std::string& address) {
    boost::system::error_code ec;
    asio::io_context io;
    udp::socket probe(io);
    const udp::endpoint local(asio::ip::make_address(address), 0);
    probe.open(local.protocol(), ec);
    if (!ec) probe.bind(local, ec);
    return !ec;
}

// A UDP port on `address` nobody listens on: its host answers port unreachable.
udp::endpoint closed_port(const std::string& address) {
    asio::io_context io;
    udp::socket held(io, udp::endpoint(asio::ip::make_address(address), 0));
    return held.local_endpoint();  // closed again as `held` goes
}

// Short enough that a handshake left to its timeout ends the test soon, far
// longer than a refusal takes.
constexpr auto short_idle_timeout = 5s;

quic::ClientOptions client_options(const std::string& ca_file, const std::string& any) {
    quic::ClientOptions options;
    options.local = udp::endpoint(asio::ip::make_address(any), 0);
    options.alpn = alpn;
    options.ca_file = ca_file;
    options.limits.idle_timeout = short_idle_timeout;
    options.limits.max_streams_uni = 10;
    options.limits.max_stream_data_uni = 64 * 1024;
    options.limits.max_data = 1024 * 1024;
    return options;
}

class QuicRefusal : public ::testing::TestWithParam<Family> {
protected:
    void SetUp() override {
        if (!loopback_available(GetParam().loopback)) GTEST_SKIP() << "no " << GetParam().loopback << " loopback here";
    }
    void TearDown() override {
        if (!listener_) return;
        std::promise<void> stopped;
        asio::post(server_.io(), [&] {
            listener_->stop();
            stopped.set_value();
        });
        stopped.get_future().wait();
    }

    // A listener on the family's loopback whose connections are kept in `accepted_`.
    udp::endpoint listen() {
        auto leaf = pki_.leaf("localhost", "DNS:localhost");
        auto credentials = quic::server_credentials(leaf.cert, leaf.key);
        EXPECT_TRUE(credentials.ok()) << credentials.error().text;
        quic::Limits limits;
        limits.max_streams_bidi = 1;
        limits.max_stream_data_bidi_remote = 64 * 1024;
        limits.max_data = 1024 * 1024;
        auto executor = server_.io().get_executor();
        auto opened = quic::Listener::open(executor, udp::endpoint(asio::ip::make_address(GetParam().loopback), 0),
                                           quic::ServerOptions{alpn, *credentials, limits},
                                           [this](ConnectionPtr conn) { accepted_.push_back(std::move(conn)); });
        EXPECT_TRUE(opened.ok()) << opened.error().text;
        listener_ = *opened;
        return listener_->local_endpoint();
    }

    // The server goes without a word to its clients: its socket closes, and
    // its port answers port unreachable from now on.
    void vanish() {
        std::promise<void> gone;
        asio::post(server_.io(), [&] {
            for (auto& conn : accepted_) conn->abandon();
            listener_->stop();
            listener_.reset();
            gone.set_value();
        });
        gone.get_future().wait();
    }

    quic::ClientOptions options() const { return client_options(pki_.ca_file(), GetParam().any); }

    TestPki pki_;
    IoThreads server_;
    IoThreads client_;
    std::shared_ptr<quic::Listener> listener_;
    std::vector<ConnectionPtr> accepted_;  // on the server's thread only
};

std::string refused_text(const udp::endpoint& server) {
    return "QUIC connection to " + quic::endpoint_text(server) + " refused: Connection refused";
}

TEST_P(QuicRefusal, AHandshakeToAClosedPortFailsAsRefused) {
    const udp::endpoint server = closed_port(GetParam().loopback);
    auto outcome = run_task(client_.io().get_executor(), [&]() -> Task<std::string> {
        const auto client = options();
        auto conn = co_await quic::connect(server, "localhost", client);
        co_return conn ? std::string("connected") : conn.error().text;
    }());
    ASSERT_TRUE(outcome.has_value());
    // Not "handshake timed out": the refusal ended it.
    EXPECT_EQ(*outcome, refused_text(server));
}

TEST_P(QuicRefusal, AnEstablishedConnectionWhoseServerVanishedFails) {
    const udp::endpoint server = listen();
    std::promise<void> connected;
    auto ended = asio::co_spawn(
        client_.io().get_executor(),
        [&]() -> Task<std::string> {
            const auto client = options();
            auto conn = co_await quic::connect(server, "localhost", client);
            if (!conn) co_return "connect: " + conn.error().text;
            auto c = *conn;
            connected.set_value();
            // Keep-alive PINGs are what meet the closed port.
            c->keep_alive(100ms);
            auto uni = co_await c->accept_uni_stream();
            c->close();
            co_return uni ? std::string("a stream arrived") : uni.error().text;
        },
        asio::use_future);
    ASSERT_EQ(connected.get_future().wait_for(30s), std::future_status::ready) << "never connected";
    vanish();
    ASSERT_EQ(ended.wait_for(30s), std::future_status::ready);
    // Not "timed out" (the idle timeout): the refusal ended it.
    EXPECT_EQ(ended.get(), refused_text(server));
}

// What the racer's candidates did, in the order they did it.
struct RaceLog {
    std::vector<std::size_t> started;
    std::vector<std::string> failures;
    std::vector<ConnectionPtr> made;
};

Task<Status> connect_and_log(std::shared_ptr<RaceLog> log, std::size_t index, udp::endpoint server,
                             quic::ClientOptions options) {
    log->started.push_back(index);
    auto conn = co_await quic::connect(server, "localhost", options);
    if (!conn) {
        log->failures.push_back(conn.error().text);
        co_return conn.error();
    }
    log->made.push_back(*conn);
    co_return Ok{};
}

// With a stagger no test waits out, the second address can only start
// because the first failed: its refusal moved the race on.
TEST_P(QuicRefusal, ARefusedAddressStartsTheNextAtOnce) {
    const std::vector<udp::endpoint> addresses{closed_port(GetParam().loopback), listen()};
    auto log = std::make_shared<RaceLog>();
    // A handshake left to time out would outlast the race.
    auto client = options();
    client.limits.idle_timeout = 60s;
    const ConnectCandidate connect = [log, addresses, client](std::size_t index) {
        return connect_and_log(log, index, addresses[index], client);
    };
    auto winner =
        run_task(client_.io().get_executor(),
                 [](std::shared_ptr<RaceLog> race, std::size_t count, ConnectCandidate candidate) -> Task<std::string> {
                     const RaceSchedule schedule{std::chrono::hours(1), std::chrono::steady_clock::now() + 20s};
                     auto won = co_await race_connections(count, std::move(candidate), schedule);
                     for (auto& conn : race->made) conn->close();
                     co_return won ? "candidate " + std::to_string(*won) : won.error().text;
                 }(log, addresses.size(), connect));
    ASSERT_TRUE(winner.has_value());
    EXPECT_EQ(*winner, "candidate 1");
    EXPECT_THAT(log->started, ElementsAre(0u, 1u));
    EXPECT_THAT(log->failures, ElementsAre(refused_text(addresses[0])));
}

INSTANTIATE_TEST_SUITE_P(Families, QuicRefusal, families, family_name);

// The whole client, through its lookup: a name whose first addresses are all
// closed ports. Left to the 250 ms stagger the working address would start
// 4 s in, past the attempt's 3 s connect limit, so every attempt would fail;
// refused at once, the first attempt reaches it.
TEST(QuicFeedRefusal, ANameWhoseFirstAddressesAreClosedConnectsThroughTheNext) {
    constexpr std::size_t closed_addresses = 16;
    const auto connect_limit = 3s;
    ASSERT_GT(kRaceStagger * closed_addresses, connect_limit);
    TestPki pki;
    const auto leaf = pki.leaf("sim", "DNS:feed.test");
    testing::TempDir dir;
    const auto record = dir.file("record").string();
    auto sim = testing::start_sim(
        {"--symbols", "10", "--cert", leaf.cert, "--key", leaf.key, "--quic-port", "0", "--record", record});
    ASSERT_TRUE(sim.ok()) << sim.error().text;
    const udp::endpoint closed = closed_port("127.0.0.1");
    HostAddresses addresses(closed_addresses, {closed.address(), closed.port()});
    addresses.emplace_back(asio::ip::make_address("127.0.0.1"), (*sim)->quic_port);
    QuicClientOptions options;
    options.ca_file = pki.ca_file();
    options.connect_limit = connect_limit;
    options.resolve = [addresses](const std::string&, const std::string&) -> Result<HostAddresses> { return addresses; };
    auto app = make_app_handle(50);
    IoThreads runtime;
    asio::co_spawn(runtime.io(), quic_consumer_loop("quic://feed.test:1", "", app, options), asio::detached);
    // Well inside the second attempt's start (3 s limit, 5 s pause): the first one connected.
    EXPECT_TRUE(testing::eventually(
        [&] {
            const std::lock_guard lock(app->mutex);
            return app->app.connected && !app->app.rows_by_symbol.empty();
        },
        std::chrono::milliseconds(8s)));
    EXPECT_EQ(testing::record_lines(record, "request").size(), 1u);
}

}  // namespace
}  // namespace vornel
