// The WebSocket client against servers that stop answering: TCP keepalive on
// the connection, a time limit on each connection attempt (lookup included),
// and no limit once a connection is up.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "sim_process.hpp"
#include "stuck_lookup.hpp"
#include "ws_client_runner.hpp"

namespace vornel::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::unique_ptr<SimProcess> must_start(std::vector<std::string> args) {
    auto sim = start_sim(std::move(args));
    if (!sim) {
        ADD_FAILURE() << sim.error().text;
        return nullptr;
    }
    return std::move(*sim);
}

// This process's TCP socket connected to 127.0.0.1:port, or -1.
int socket_connected_to(std::uint16_t port) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        int fd = -1;
        try {
            fd = std::stoi(entry.path().filename().string());
        } catch (const std::exception&) {
            continue;
        }
        sockaddr_in peer{};
        socklen_t size = sizeof peer;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0 || peer.sin_family != AF_INET) continue;
        if (ntohs(peer.sin_port) == port && peer.sin_addr.s_addr == htonl(INADDR_LOOPBACK)) return fd;
    }
    return -1;
}

int int_option(int fd, int level, int name) {
    int value = -1;
    socklen_t size = sizeof value;
    if (getsockopt(fd, level, name, &value, &size) != 0) return -1;
    return value;
}

TEST(WsLiveness, TheConnectionCarriesTheProgramsKeepaliveSettings) {
    TempDir dir;
    const auto scenario = dir.write("scenario", "silent\n");
    auto sim = must_start({"--scenario", scenario});
    ASSERT_TRUE(sim);
    ClientRunner client(sim->url());  // the program's options
    ASSERT_TRUE(eventually([&] { return client.connected(); }));
    const int fd = socket_connected_to(sim->port);
    ASSERT_GE(fd, 0) << "the client's socket";
    EXPECT_EQ(int_option(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
    EXPECT_EQ(int_option(fd, IPPROTO_TCP, TCP_KEEPIDLE), 10);
    EXPECT_EQ(int_option(fd, IPPROTO_TCP, TCP_KEEPINTVL), 5);
    EXPECT_EQ(int_option(fd, IPPROTO_TCP, TCP_KEEPCNT), 3);
    // Unacknowledged data of ours holds the probes back: it may wait no longer than they would.
    EXPECT_EQ(int_option(fd, IPPROTO_TCP, TCP_USER_TIMEOUT), 25000);
}

TEST(WsLiveness, ASilentLiveServerStaysConnectedPastTheKeepaliveAndAttemptLimits) {
    TempDir dir;
    const auto record = dir.file("record").string();
    const auto scenario = dir.write("scenario", "silent\n");
    auto sim = must_start({"--scenario", scenario, "--record", record});
    ASSERT_TRUE(sim);
    WsClientOptions options;
    options.attempt_limit = 1s;
    options.keepalive = {1s, 1s, 1};  // a dead path would be noticed after 2 s
    ClientRunner client(sim->url(), options);
    ASSERT_TRUE(eventually([&] { return client.connected(); }));
    // Well past both limits: the server's kernel answers the probes and no read times out.
    const auto until = Clock::now() + 6s;
    bool always = true;
    while (Clock::now() < until) {
        always = always && client.connected();
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(always);
    EXPECT_EQ(record_lines(record, "request").size(), 1u);
    EXPECT_TRUE(record_lines(record, "event", "message").empty()) << "the client wrote no message";
    EXPECT_TRUE(record_lines(record, "event", "ping").empty()) << "the client wrote no Ping";
}

// A TCP listener on loopback that accepts every connection and never reads or
// writes: a hung proxy or server. Notes when each connection arrived.
class SilentListener {
public:
    SilentListener() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof addr;
        if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), size) != 0 || listen(fd_, 16) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &size) != 0)
            throw std::runtime_error("cannot listen on loopback");
        port = ntohs(addr.sin_port);
        thread_ = std::thread([this] { accept_until_stopped(); });
    }
    ~SilentListener() {
        stop_ = true;
        thread_.join();
        for (int conn : accepted_) close(conn);
        close(fd_);
    }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    std::vector<Clock::time_point> arrivals() const {
        const std::lock_guard lock(mutex_);
        return arrivals_;
    }

    std::uint16_t port = 0;

private:
    void accept_until_stopped() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 10) != 1) continue;
            const int conn = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (conn < 0) continue;
            const std::lock_guard lock(mutex_);
            arrivals_.push_back(Clock::now());
            accepted_.push_back(conn);
        }
    }

    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<Clock::time_point> arrivals_;
    std::vector<int> accepted_;
};

double seconds_between(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

TEST(WsLiveness, AnAttemptThatNeverCompletesIsRetriedAfterTheLimitAndTheDelay) {
    // ws: the upgrade request is never answered; wss: the TLS handshake is never answered.
    struct Case {
        std::string scheme;
        SilentListener listener;
        std::unique_ptr<ClientRunner> client;
    };
    Case cases[2] = {{"ws", {}, nullptr}, {"wss", {}, nullptr}};
    WsClientOptions options;
    options.attempt_limit = 1s;
    for (auto& c : cases)
        c.client = std::make_unique<ClientRunner>(
            c.scheme + "://127.0.0.1:" + std::to_string(c.listener.port) + "/api/ws/scanner", options);
    ASSERT_TRUE(eventually(
        [&] { return cases[0].listener.arrivals().size() >= 3 && cases[1].listener.arrivals().size() >= 3; }, 30s));
    for (auto& c : cases) {
        SCOPED_TRACE(c.scheme);
        EXPECT_FALSE(c.client->connected());
        const auto arrivals = c.listener.arrivals();
        // The limit, then the 5 s pause, with room for a slow, sanitized build.
        for (std::size_t i = 1; i < 3; ++i) {
            const double gap = seconds_between(arrivals[i - 1], arrivals[i]);
            EXPECT_GE(gap, 5.9) << "attempt " << i;
            EXPECT_LE(gap, 7.5) << "attempt " << i;
        }
    }
}

// This process's open eventfds.
int open_eventfds() {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const auto target = std::filesystem::read_symlink(entry.path(), ec);
        if (!ec && target == "anon_inode:[eventfd]") ++count;
    }
    return count;
}

// A lookup signals its answer on an eventfd, and an attempt waiting for it holds a
// copy of that eventfd until it has the answer or gives up. Counts the waits that
// ended: each time this process holds fewer eventfds than when last asked.
class AttemptsWaiting {
public:
    // The waits that ended since construction; ask often (a wait lasts the attempt limit).
    int ended() {
        const int now = open_eventfds();
        if (now < last_) ended_ += last_ - now;
        last_ = now;
        return ended_;
    }

private:
    int last_ = open_eventfds();
    int ended_ = 0;
};

TEST(WsLiveness, AHungLookupIsGivenUpAtTheLimitAndNeverPilesUp) {
    TempDir dir;
    const auto record = dir.file("record").string();
    auto sim = must_start({"--symbols", "10", "--record", record});
    ASSERT_TRUE(sim);
    const std::string url = "ws://feed.invalid:" + std::to_string(sim->port) + "/api/ws/scanner";
    const int eventfds_before = open_eventfds();

    {
        // One attempt ends at its limit while the lookup stays stuck; the lookup's late
        // answer then finds the attempt and its io_context gone.
        auto stuck = std::make_shared<StuckLookup>();
        stuck->port = sim->port;
        WsClientOptions options;
        options.attempt_limit = 500ms;
        options.resolve = StuckLookup::resolver(stuck);
        const auto one = run_one_attempt(url, options, 10s);
        ASSERT_TRUE(one.has_value()) << "the attempt ended though the lookup did not";
        ASSERT_FALSE(one->ok());
        EXPECT_NE(one->error().text.find("no answer in time"), std::string::npos) << one->error().text;
        stuck->release();
        EXPECT_TRUE(eventually([&] { return stuck->return_count() == 1; }));
        // The lookup's thread finishes with its state alone: it lets go of the lookup and its signal last.
        options.resolve = nullptr;
        EXPECT_TRUE(eventually([&] { return stuck.use_count() == 1 && open_eventfds() <= eventfds_before; }));
    }

    // The loop: two attempts give up on the same stuck lookup; no second lookup starts.
    auto stuck = std::make_shared<StuckLookup>();
    stuck->port = sim->port;
    WsClientOptions options;
    options.attempt_limit = 500ms;
    options.resolve = StuckLookup::resolver(stuck);
    AttemptsWaiting waiting;
    ClientRunner client(url, options);
    // Attempts at 0 s and 5.5 s, each given up after 0.5 s.
    ASSERT_TRUE(eventually([&] { return waiting.ended() >= 2; }, 30s)) << "the second attempt";
    EXPECT_EQ(stuck->call_count(), 1);
    EXPECT_FALSE(client.connected());
    EXPECT_TRUE(read_record(record).empty());
    // Its answer, when it comes, serves the next attempt.
    stuck->release();
    ASSERT_TRUE(eventually([&] { return client.connected() && client.row_count() == 10; }, 15s));
    EXPECT_EQ(stuck->call_count(), 1);
    EXPECT_EQ(record_lines(record, "request").size(), 1u);
}

}  // namespace
}  // namespace vornel::testing
