// Both feed clients against the real scanner-sim, with a lookup of the test's
// own that names a dead address first: the client reaches the live one at
// once instead of spending its 30 s attempt on the dead one. Also the one
// loop's behaviour, the same for both transports: a cancelled pause ends it.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include "feed/quic_client.hpp"
#include "feed/ws_client.hpp"
#include "quic_test_support.hpp"
#include "sim_process.hpp"

namespace vornel::testing {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Far below the 30 s an attempt spends on a dead address, far above a race's 250 ms.
constexpr auto connect_bound = 10s;

// A TCP port on a loopback address whose listener never takes a connection:
// once the one place in its queue is filled, the kernel drops every SYN to
// it, so a connect there hangs as it does to a dead address.
class TcpBlackHole {
public:
    explicit TcpBlackHole(int family) {
        listener_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        filler_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_storage addr{};
        socklen_t size = 0;
        if (family == AF_INET6) {
            auto& in6 = reinterpret_cast<sockaddr_in6&>(addr);
            in6.sin6_family = AF_INET6;
            in6.sin6_addr = in6addr_loopback;
            size = sizeof in6;
        } else {
            auto& in4 = reinterpret_cast<sockaddr_in&>(addr);
            in4.sin_family = AF_INET;
            in4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            size = sizeof in4;
        }
        auto* any = reinterpret_cast<sockaddr*>(&addr);
        ready_ = listener_ >= 0 && filler_ >= 0 && ::bind(listener_, any, size) == 0 && ::listen(listener_, 0) == 0 &&
                 ::getsockname(listener_, any, &size) == 0 && ::connect(filler_, any, size) == 0;
        port_ = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(addr).sin6_port
                                         : reinterpret_cast<sockaddr_in&>(addr).sin_port);
    }
    ~TcpBlackHole() {
        if (filler_ >= 0) ::close(filler_);
        if (listener_ >= 0) ::close(listener_);
    }
    TcpBlackHole(const TcpBlackHole&) = delete;
    TcpBlackHole& operator=(const TcpBlackHole&) = delete;
    bool ready() const { return ready_; }
    std::uint16_t port() const { return port_; }

private:
    int listener_ = -1;
    int filler_ = -1;
    bool ready_ = false;
    std::uint16_t port_ = 0;
};

// A UDP port nobody listens on: QUIC's Initials to it are answered with port
// unreachable, which fails that address's handshake at once.
std::uint16_t unused_udp_port(int family) {
    const int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_storage addr{};
    socklen_t size = family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    addr.ss_family = static_cast<sa_family_t>(family);
    if (family == AF_INET6) {
        reinterpret_cast<sockaddr_in6&>(addr).sin6_addr = in6addr_loopback;
    } else {
        reinterpret_cast<sockaddr_in&>(addr).sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    auto* any = reinterpret_cast<sockaddr*>(&addr);
    const bool named = fd >= 0 && ::bind(fd, any, size) == 0 && ::getsockname(fd, any, &size) == 0;
    if (fd >= 0) ::close(fd);
    if (!named) return 0;
    return ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(addr).sin6_port
                                    : reinterpret_cast<sockaddr_in&>(addr).sin_port);
}

bool ipv6_loopback_available() {
    const int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_loopback;
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return bound;
}

// A lookup that answers every name with `addresses`, in this order.
HostResolve answering(std::vector<HostAddresses::value_type> addresses) {
    return [addresses](const std::string&, const std::string&) -> Result<HostAddresses> { return addresses; };
}

HostAddresses::value_type loopback(const std::string& address, std::uint16_t port) {
    return {asio::ip::make_address(address), port};
}

struct DeadFirst {
    std::string label;
    std::string dead_address;  // "127.0.0.1" or "::1"
};

std::string dead_first_name(const ::testing::TestParamInfo<DeadFirst>& case_info) { return case_info.param.label; }

const auto dead_first_cases = ::testing::Values(DeadFirst{"DeadIpv4First", "127.0.0.1"}, DeadFirst{"DeadIpv6First", "::1"});

// An io_context run by one thread of its own, as the program's runtime runs the feed.
struct Runtime {
    Runtime() : thread([this] { run(); }) {}
    ~Runtime() {
        io.stop();
        thread.join();
    }
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    void run() {
        auto work = asio::make_work_guard(io);
        io.run();
    }
    asio::io_context io;
    std::thread thread;
};

bool connected_with_rows(const AppHandle& app) {
    const std::lock_guard lock(app->mutex);
    return app->app.connected && !app->app.rows_by_symbol.empty();
}

class WsDeadAddressFirst : public ::testing::TestWithParam<DeadFirst> {};

TEST_P(WsDeadAddressFirst, ConnectsAtOnceThroughTheNextAddress) {
    const bool v6 = GetParam().dead_address == "::1";
    if (v6 && !ipv6_loopback_available()) GTEST_SKIP() << "no IPv6 loopback here";
    TcpBlackHole hole(v6 ? AF_INET6 : AF_INET);
    ASSERT_TRUE(hole.ready()) << "cannot make a black hole on loopback";
    TempDir dir;
    const auto record = dir.file("record").string();
    auto sim = start_sim({"--symbols", "10", "--record", record});
    ASSERT_TRUE(sim.ok()) << sim.error().text;
    WsClientOptions options;
    options.resolve = answering({loopback(GetParam().dead_address, hole.port()), loopback("127.0.0.1", (*sim)->port)});
    auto app = make_app_handle(50);
    Runtime runtime;
    asio::co_spawn(runtime.io, ws_consumer_loop(app, "ws://feed.test:1/api/ws/scanner", options), asio::detached);
    EXPECT_TRUE(eventually([&] { return connected_with_rows(app); }, connect_bound));
    EXPECT_EQ(record_lines(record, "request").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Addresses, WsDeadAddressFirst, dead_first_cases, dead_first_name);

class QuicDeadAddressFirst : public ::testing::TestWithParam<DeadFirst> {};

TEST_P(QuicDeadAddressFirst, ConnectsAtOnceThroughTheNextAddress) {
    const bool v6 = GetParam().dead_address == "::1";
    if (v6 && !ipv6_loopback_available()) GTEST_SKIP() << "no IPv6 loopback here";
    const std::uint16_t dead_port = unused_udp_port(v6 ? AF_INET6 : AF_INET);
    ASSERT_NE(dead_port, 0);
    quic_test::TestPki pki;
    const auto leaf = pki.leaf("sim", "DNS:feed.test");
    TempDir dir;
    const auto record = dir.file("record").string();
    auto sim =
        start_sim({"--symbols", "10", "--cert", leaf.cert, "--key", leaf.key, "--quic-port", "0", "--record", record});
    ASSERT_TRUE(sim.ok()) << sim.error().text;
    QuicClientOptions options;
    options.ca_file = pki.ca_file();
    options.resolve = answering({loopback(GetParam().dead_address, dead_port), loopback("127.0.0.1", (*sim)->quic_port)});
    auto app = make_app_handle(50);
    Runtime runtime;
    asio::co_spawn(runtime.io, quic_consumer_loop("quic://feed.test:1", "", app, options), asio::detached);
    EXPECT_TRUE(eventually([&] { return connected_with_rows(app); }, connect_bound));
    const auto requests = record_lines(record, "request");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].value("sni", ""), "feed.test");
}

INSTANTIATE_TEST_SUITE_P(Addresses, QuicDeadAddressFirst, dead_first_cases, dead_first_name);

// The program quits while both addresses are still being raced: the runtime
// goes at once with the race, its candidates and their sockets.
TEST(FeedRace, TheRuntimeGoesAtOnceInTheMiddleOfARace) {
    TcpBlackHole first(AF_INET);
    TcpBlackHole second(AF_INET);
    ASSERT_TRUE(first.ready() && second.ready()) << "cannot make a black hole on loopback";
    const std::uint16_t dead_udp = unused_udp_port(AF_INET);
    ASSERT_NE(dead_udp, 0);
    WsClientOptions ws;
    ws.resolve = answering({loopback("127.0.0.1", first.port()), loopback("127.0.0.1", second.port())});
    QuicClientOptions quic;
    quic.resolve = answering({loopback("127.0.0.1", dead_udp), loopback("127.0.0.1", dead_udp)});
    auto app = make_app_handle(50);
    auto runtime = std::make_unique<Runtime>();
    asio::co_spawn(runtime->io, ws_consumer_loop(app, "ws://feed.test:1/", ws), asio::detached);
    asio::co_spawn(runtime->io, quic_consumer_loop("quic://feed.test:1", "", app, quic), asio::detached);
    std::this_thread::sleep_for(600ms);  // both candidates of each race have started
    auto quit = std::async(std::launch::async, [&runtime] { runtime.reset(); });
    EXPECT_EQ(quit.wait_for(10s), std::future_status::ready) << "the exit waited for the race";
    quit.wait();
    const std::lock_guard lock(app->mutex);
    EXPECT_FALSE(app->app.connected);
}

// Both loops end when the pause after a failed attempt is cancelled, and leave
// `connected` false.
struct LoopCase {
    std::string label;
    std::function<asio::awaitable<void>(AppHandle)> loop;
};

class FeedLoopPause : public ::testing::TestWithParam<LoopCase> {};

TEST_P(FeedLoopPause, ACancelledPauseEndsTheLoop) {
    // Declared before the runtime: its thread may still touch them until it is stopped.
    asio::cancellation_signal stop;
    std::promise<void> ended;
    auto app = make_app_handle(50);
    Runtime runtime;
    asio::co_spawn(runtime.io, GetParam().loop(app),
                   asio::bind_cancellation_slot(stop.slot(), [&ended](const std::exception_ptr&) { ended.set_value(); }));
    // The attempt fails at once (its URL cannot connect): the loop is in its 5 s pause.
    std::this_thread::sleep_for(500ms);
    asio::post(runtime.io, [&stop] { stop.emit(asio::cancellation_type::terminal); });
    EXPECT_EQ(ended.get_future().wait_for(3s), std::future_status::ready) << "the loop went on after its pause";
    const std::lock_guard lock(app->mutex);
    EXPECT_FALSE(app->app.connected);
}

INSTANTIATE_TEST_SUITE_P(
    Transports, FeedLoopPause,
    ::testing::Values(LoopCase{"Ws", [](AppHandle app) { return ws_consumer_loop(std::move(app), "http://127.0.0.1:1/"); }},
                      LoopCase{"Quic",
                               [](AppHandle app) { return quic_consumer_loop("quic://127.0.0.1", "", std::move(app)); }}),
    [](const auto& case_info) { return case_info.param.label; });

}  // namespace
}  // namespace vornel::testing
