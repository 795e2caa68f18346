// The WebSocket feed client against the real scanner-sim on loopback.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <future>
#include <set>
#include <thread>

#include "market.hpp"
#include "sim_process.hpp"
#include "ws_client_runner.hpp"

namespace vornel::testing {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// The pause between attempts as the simulator sees it, with room for a slow, sanitized build.
constexpr std::int64_t min_gap_ms = 4900;
// Both bounds are compared with differences between times the simulator recorded, so the test's
// own polling adds nothing to the gap. Around a pause of 5000 ms they allow 100 ms less and 1500
// ms more.
constexpr std::int64_t max_gap_ms = 6500;

// ASSERT macros can't be used in a function that returns a value, so a failed start is recorded
// with ADD_FAILURE and reported as null. The caller must follow with ASSERT_TRUE(sim) before it
// touches the pointer, or the test would go on and dereference null.
std::unique_ptr<SimProcess> must_start(std::vector<std::string> args) {
    auto sim = start_sim(std::move(args));
    if (!sim) {
        ADD_FAILURE() << sim.error().text;
        return nullptr;
    }
    return std::move(*sim);
}

// The set drops order and folds repeated names into one, so comparing it shows which names were
// sent, not how often or in what sequence. Spelling counts, including upper and lower case.
std::set<std::string> header_names(const Json& request) {
    std::set<std::string> names;
    for (const auto& field : request["headers"]) names.insert(field[0].get<std::string>());
    return names;
}

// Gives the value of the first field with exactly this name. An absent field gives an empty
// string, the same as a field sent empty.
std::string header(const Json& request, const std::string& name) {
    for (const auto& field : request["headers"])
        if (field[0].get<std::string>() == name) return field[1].get<std::string>();
    return {};
}

// The pointer returned points into the caller's vector, so keep that vector in a named variable
// for as long as the result is used. Null means that no event of that connection is in this
// reading of the record, which may simply be too early.
const Json* find_event(const std::vector<Json>& events, std::uint64_t conn) {
    for (const auto& e : events)
        if (e["conn"].get<std::uint64_t>() == conn) return &e;
    return nullptr;
}

TEST(WsClient, SnapshotUpdateAndAfterHoursArriveExactly) {
    TempDir dir;
    const auto scenario = dir.write("scenario", "snapshot\nupdate\nafterhours\n");
    // The symbol count and seed here must equal those put into the MarketConfig below, since the
    // expected rows are computed in the test and not read from the simulator.
    auto sim = must_start({"--symbols", "400", "--seed", "11", "--scenario", scenario});
    ASSERT_TRUE(sim);

    // The same market, moved the same way, on this side.
    sim::MarketConfig config;
    config.symbols = 400;
    config.seed = 11;
    sim::Market market = sim::make_market(config);
    // Moves the market in place, once, to match the single update in the scenario. If nothing had
    // changed, the final rows would equal the snapshot's and the test could pass without the
    // update being applied, hence the check that follows.
    const auto changed = sim::step_market(market);
    ASSERT_FALSE(changed.empty());
    const auto afterhours = sim::market_afterhours(market);

    ClientRunner client(sim->url());
    // The after-hours message is the last step of the scenario and messages on one connection
    // arrive in order, so once its rows are there the snapshot and the update have been handled
    // too.
    ASSERT_TRUE(eventually([&] { return !client.copy_app().ah_rows.empty(); }));
    const App app = client.copy_app();
    EXPECT_TRUE(app.connected);
    // Equal sizes together with a lookup of each expected symbol rule out both missing and extra
    // rows.
    ASSERT_EQ(app.rows_by_symbol.size(), market.rows.size());
    for (const SymbolRow& row : market.rows) {
        const auto found = app.rows_by_symbol.find(row.sym);
        ASSERT_NE(found, app.rows_by_symbol.end()) << row.sym;
        EXPECT_EQ(found->second, row) << row.sym;
    }
    EXPECT_EQ(app.ah_rows, afterhours.symbols);
}

TEST(WsClient, StreamsTheLiveMarket) {
    auto sim = must_start({"--symbols", "300", "--rate", "50"});
    ASSERT_TRUE(sim);
    ClientRunner client(sim->url());
    ASSERT_TRUE(eventually([&] { return client.connected() && client.row_count() == 300; }));
    // Taken only after all 300 rows have arrived, so the difference waited for next can't be the
    // snapshot still filling in.
    const App first = client.copy_app();
    // Updates keep coming: rows change under the client.
    ASSERT_TRUE(eventually([&] { return client.copy_app().rows_by_symbol != first.rows_by_symbol; }));
    EXPECT_TRUE(client.connected());
    EXPECT_FALSE(client.copy_app().ah_rows.empty());
}

TEST(WsClient, ConnectedAtTheHandshakeBeforeAnyMessage) {
    TempDir dir;
    const auto scenario = dir.write("scenario", "silent\n");
    auto sim = must_start({"--scenario", scenario});
    ASSERT_TRUE(sim);
    ClientRunner client(sim->url());
    ASSERT_TRUE(eventually([&] { return client.connected(); }));
    // No rows while connected shows that the flag was set by the handshake and not by a first
    // message.
    EXPECT_EQ(client.row_count(), 0u);
    // A silent server keeps the connection: nothing times out.
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(client.connected());
}

TEST(WsClient, SendsExactlyTheHandshakeFields) {
    struct Case {
        std::string name;
        std::string url;  // {P} stands for the port
        std::string request_line;
        std::string host;
        bool connects;
    };
    // The port is known only once the simulator runs, so url and host carry {P} and go through
    // fill. With port 40001, "localhost:{P}" becomes "localhost:40001". The request line never
    // holds a port and is compared as it stands.
    const Case cases[] = {
        {"path", "ws://127.0.0.1:{P}/api/ws/scanner", "GET /api/ws/scanner HTTP/1.1", "127.0.0.1:{P}", true},
        {"query", "ws://127.0.0.1:{P}/api/ws/scanner?a=b&c=%26", "GET /api/ws/scanner?a=b&c=%26 HTTP/1.1", "127.0.0.1:{P}",
         true},
        {"empty path", "ws://127.0.0.1:{P}", "GET / HTTP/1.1", "127.0.0.1:{P}", false},
        {"user info and fragment", "ws://user:pw@127.0.0.1:{P}/api/ws/scanner?a=b#frag", "GET /api/ws/scanner?a=b HTTP/1.1",
         "127.0.0.1:{P}", true},
        // localhost may resolve to ::1 first; the simulator listens on 127.0.0.1 only,
        // so this also shows the addresses are tried in order.
        {"host name", "ws://localhost:{P}/api/ws/scanner", "GET /api/ws/scanner HTTP/1.1", "localhost:{P}", true},
    };
    // Replaces the first {P} only, which is enough because no text in the table has two. The 3 is
    // the length of "{P}"; a text without it comes back unchanged.
    auto fill = [](std::string text, std::uint16_t port) {
        const auto at = text.find("{P}");
        if (at != std::string::npos) text.replace(at, 3, std::to_string(port));
        return text;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // Each case has its own directory, record and simulator, so the first request in the
        // record belongs to this case's client.
        const auto record = dir.file("record").string();
        auto sim = must_start({"--symbols", "10", "--record", record});
        ASSERT_TRUE(sim);
        ClientRunner client(fill(c.url, sim->port));
        ASSERT_TRUE(eventually([&] { return !record_lines(record, "request").empty(); }));
        const Json request = record_lines(record, "request").front();
        EXPECT_EQ(request["request"], c.request_line);
        // Equality of the whole set makes an additional field, such as Origin or User-Agent, fail
        // the test just as a missing one does.
        EXPECT_EQ(header_names(request),
                  (std::set<std::string>{"Host", "Connection", "Upgrade", "Sec-WebSocket-Version", "Sec-WebSocket-Key"}));
        EXPECT_EQ(header(request, "Host"), fill(c.host, sim->port));
        EXPECT_EQ(header(request, "Connection"), "Upgrade");
        EXPECT_EQ(header(request, "Upgrade"), "websocket");
        EXPECT_EQ(header(request, "Sec-WebSocket-Version"), "13");
        const std::string key = header(request, "Sec-WebSocket-Key");
        // The key is 16 bytes in Base64: five groups of three bytes give 20 characters, and the
        // one byte left over gives four more, ending in "==". That makes 24.
        EXPECT_EQ(key.size(), 24u);
        EXPECT_TRUE(key.ends_with("=="));
        // Plain ws has no TLS handshake and so no server name; the record holds a JSON null here.
        EXPECT_EQ(request["sni"], nullptr);
        if (c.connects) {
            EXPECT_TRUE(eventually([&] { return client.connected(); }));
        } else {
            // Waits for the recorded refusal first, so that the check for not being connected is
            // made after the server's verdict and not merely before it.
            EXPECT_TRUE(eventually([&] { return !record_lines(record, "event", "refused").empty(); }));
            EXPECT_FALSE(client.connected());
        }
    }
}

// Whether this machine can listen on the IPv6 loopback address.
bool ipv6_loopback_available() {
    // SOCK_CLOEXEC keeps the descriptor out of programs started while it is open.
    const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // Zeroing the address leaves the port at 0, which lets the kernel choose a free one. The bind
    // then can't fail because some fixed port is taken, only because the address or the port range
    // is unavailable.
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_loopback;
    const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return bound;
}

TEST(WsClient, ConnectsOverIpv6Loopback) {
    if (!ipv6_loopback_available()) GTEST_SKIP() << "no IPv6 loopback here";
    TempDir dir;
    const auto record = dir.file("record").string();
    auto sim = must_start({"--host", "::1", "--symbols", "10", "--record", record});
    ASSERT_TRUE(sim);
    ClientRunner client(sim->url());
    ASSERT_TRUE(eventually([&] { return client.connected() && client.row_count() == 10; }));
    const auto requests = record_lines(record, "request");
    ASSERT_FALSE(requests.empty());
    // An IPv6 address is bracketed in Host so that its own colons can't be mistaken for the one
    // before the port, as in "[::1]:40001".
    EXPECT_EQ(header(requests.front(), "Host"), "[::1]:" + std::to_string(sim->port));
}

TEST(WsClient, RefusedKeyKeepsDisconnectedAndRetriesEveryFiveSeconds) {
    TempDir dir;
    const auto record = dir.file("record").string();
    auto sim = must_start({"--symbols", "20", "--api-key", "right", "--record", record});
    ASSERT_TRUE(sim);
    // Only this client has "wrong" in its request line. That is how its attempts are told apart
    // from those of the client without a key, which go into the same record.
    ClientRunner wrong(sim->url() + "?api_key=wrong");
    ClientRunner missing(sim->url());
    bool ever_connected = false;
    // Two wrong-key attempts whose refusals are recorded too: the simulator writes a request's
    // line and then its refusal's, so the newest request may not have its refusal yet.
    ASSERT_TRUE(eventually([&] {
        // The flag stays set once a poll has seen either client connected, so a connection that
        // was up only for a while still fails the check after the wait.
        ever_connected = ever_connected || wrong.connected() || missing.connected();
        // The refusals are read before the requests, so a request written between the two readings
        // has no match yet. It isn't counted in this round and is picked up by a later poll.
        const auto refusals = record_lines(record, "event", "refused");
        std::size_t refused_wrong_requests = 0;
        for (const auto& r : record_lines(record, "request"))
            refused_wrong_requests += r["request"].get<std::string>().find("wrong") != std::string::npos &&
                                      find_event(refusals, r["conn"].get<std::uint64_t>()) != nullptr;
        return refused_wrong_requests >= 2;
    }));
    EXPECT_FALSE(ever_connected);
    EXPECT_EQ(wrong.row_count(), 0u);
    EXPECT_EQ(missing.row_count(), 0u);

    // Every request was refused with 401; the wrong key's attempts are 5 s apart.
    const auto requests = record_lines(record, "request");
    const auto refusals = record_lines(record, "event", "refused");
    std::vector<std::pair<std::int64_t, std::int64_t>> wrong_attempts;  // (request time, refusal time)
    std::set<std::string> keys;
    for (const auto& r : requests) {
        const auto conn = r["conn"].get<std::uint64_t>();
        const Json* refused = find_event(refusals, conn);
        // Null is expected here for a request recorded just before its refusal; it must be skipped
        // before the pointer is used.
        if (!refused) continue;  // the last one may still be in flight
        EXPECT_EQ((*refused)["detail"], "401");
        if (r["request"].get<std::string>().find("wrong") != std::string::npos) {
            wrong_attempts.emplace_back(r["t_ms"].get<std::int64_t>(), (*refused)["t_ms"].get<std::int64_t>());
            keys.insert(header(r, "Sec-WebSocket-Key"));
        }
    }
    // Stops the test here if fewer than two attempts were collected, since the next line reads the
    // second element.
    ASSERT_GE(wrong_attempts.size(), 2u);
    // Measured from the first refusal to the second request, so the time the handshake took is
    // left out and only the pause remains. A refusal at 120 ms and the next request at 5150 ms
    // give 5030, inside 4900 to 6500.
    const std::int64_t gap = wrong_attempts[1].first - wrong_attempts[0].second;
    EXPECT_GE(gap, min_gap_ms);
    EXPECT_LE(gap, max_gap_ms);
    // The set folds equal keys, so the sizes match only when no key was used twice.
    EXPECT_EQ(keys.size(), wrong_attempts.size()) << "a fresh Sec-WebSocket-Key per attempt";
}

TEST(WsClient, ServerCloseClearsConnectedKeepsRowsAndReconnectsAfterFiveSeconds) {
    TempDir dir;
    const auto record = dir.file("record").string();
    // The wait leaves the first connection open for 300 ms after the snapshot, so the test can see
    // it connected with 50 rows before the Close. The part after "next" is for the second
    // connection, which sends nothing.
    const auto scenario = dir.write("scenario", "snapshot\nwait 300\nclose 1000 bye\nnext\nsilent\n");
    auto sim = must_start({"--symbols", "50", "--scenario", scenario, "--record", record});
    ASSERT_TRUE(sim);
    ClientRunner client(sim->url());
    ASSERT_TRUE(eventually([&] { return client.connected() && client.row_count() == 50; }));
    const App before = client.copy_app();

    // The pause before the next attempt gives the test time to look at the disconnected state.
    // Without that pause the flag could be set again between two polls.
    ASSERT_TRUE(eventually([&] { return !client.connected(); }));
    // Cleared at once: before the next attempt even started, with every row kept.
    EXPECT_EQ(record_lines(record, "request").size(), 1u);
    EXPECT_EQ(client.copy_app().rows_by_symbol, before.rows_by_symbol);

    // The wait also guarantees that requests[1] exists below.
    ASSERT_TRUE(eventually([&] { return record_lines(record, "request").size() >= 2; }));
    const auto requests = record_lines(record, "request");
    const auto ends = record_lines(record, "event", "end");
    // The first connection is number 0 in the record. The gap runs from its end to the second
    // request, so the 300 ms wait and the closing handshake don't count towards it.
    const Json* end = find_event(ends, 0);
    ASSERT_NE(end, nullptr);
    const std::int64_t gap = requests[1]["t_ms"].get<std::int64_t>() - (*end)["t_ms"].get<std::int64_t>();
    EXPECT_GE(gap, min_gap_ms);
    EXPECT_LE(gap, max_gap_ms);
    // The client answered the Close; the second connection sends nothing, yet counts as connected.
    const auto closes = record_lines(record, "event", "close");
    EXPECT_TRUE(find_event(closes, 0) != nullptr);
    ASSERT_TRUE(eventually([&] { return client.connected(); }));
    // The second connection is silent, so rows equal to the earlier copy can only be those kept
    // from the first.
    EXPECT_EQ(client.copy_app().rows_by_symbol, before.rows_by_symbol);
}

TEST(WsClient, BinaryPingAndCloseCarryFeedTexts) {
    // Each row in the positional form: sym, name, last, chg, vol, rvol, float, gap, hod, hodc, dvol, mcap, sector, tc, vpm.
    const std::string binary_snapshot =
        R"({"type":"snapshot","symbols":[["BIN",null,2.5,null,10,null,null,null,2.5,0,25,null,null,1,1]]})";
    // A control frame carries at most 125 bytes, so this update holds a single row with short
    // values. It is 86 bytes long; the one for the Close is as long and needs two more for the
    // status code, 88 in all.
    const std::string ping_update =
        R"({"type":"update","symbols":[["PNG",null,1,null,1,null,null,null,1,0,1,null,null,1,1]]})";
    const std::string close_update =
        R"({"type":"update","symbols":[["CLS",null,3,null,1,null,null,null,3,0,3,null,null,1,1]]})";
    const std::string text_afterhours = R"({"type":"afterhours","symbols":[["AHX",null,2,1,100,5,200]]})";
    TempDir dir;
    const auto record = dir.file("record").string();
    // Each message brings its own symbol, so the rows show which kind of frame delivered them: BIN
    // the Binary, PNG the Ping, CLS the Close reason and AHX the Text sent after the invalid
    // Binary.
    const auto scenario = dir.write("scenario",
                                    "binary " + binary_snapshot + "\n" +
                                        "binary-hex c3 28 7b\n"  // not UTF-8: skipped, the connection goes on
                                        "ping " +
                                        ping_update + "\n" +
                                        "ping hello\n"
                                        "ping-hex ff fe\n"
                                        "text " +
                                        text_afterhours + "\n" +
                                        "wait 200\n"
                                        "close 1000 " +
                                        close_update + "\n" + "next\nsilent\n");
    auto sim = must_start({"--scenario", scenario, "--record", record});
    ASSERT_TRUE(sim);
    ClientRunner client(sim->url());
    // The Close reason is the last thing sent on the first connection, so once CLS is there the
    // earlier frames have been handled as well.
    ASSERT_TRUE(eventually([&] { return client.copy_app().rows_by_symbol.count("CLS") == 1; }));
    const App app = client.copy_app();
    EXPECT_EQ(app.rows_by_symbol.count("BIN"), 1u) << "Binary UTF-8 applied like Text";
    EXPECT_EQ(app.rows_by_symbol.count("PNG"), 1u) << "a Ping payload is offered as a feed text";
    // BIN, PNG and CLS, and no more: the Pings with "hello" and with bytes that aren't UTF-8 added
    // no row.
    EXPECT_EQ(app.rows_by_symbol.size(), 3u);
    ASSERT_EQ(app.ah_rows.size(), 1u) << "the text after the skipped Binary arrived on the same connection";
    EXPECT_EQ(app.ah_rows[0].sym, "AHX");
    EXPECT_DOUBLE_EQ(app.rows_by_symbol.at("BIN").last, 2.5);

    // Every Ping was answered with a Pong carrying its payload.
    ASSERT_TRUE(eventually([&] { return record_lines(record, "event", "pong").size() >= 3; }));
    // The Pongs are compared by position, in the order in which the scenario sends its Pings. The
    // wait above makes sure that indexes 0 to 2 exist.
    const auto pongs = record_lines(record, "event", "pong");
    EXPECT_EQ(pongs[0]["detail"], ping_update);
    EXPECT_EQ(pongs[1]["detail"], "hello");
    EXPECT_EQ(pongs[2]["detail"], "\xef\xbf\xbd\xef\xbf\xbd");  // ff fe, written as U+FFFD by the record
    for (const auto& pong : pongs) EXPECT_EQ(pong["conn"], 0) << "all of this on one connection";
}

TEST(WsClient, MessagesAndFramesOverTheLimitsEndTheConnection) {
    struct Case {
        std::string action;
        bool ends;
    };
    // Each limit is tried from both sides. A message of 64 * 1024 * 1024 = 67108864 bytes passes
    // and one byte more ends the connection; for a single frame the same holds at 16 * 1024 * 1024
    // = 16777216.
    const Case cases[] = {
        {"oversize 67108864", false},                                // exactly 64 MiB, in fragments
        {"oversize 67108865", true},  {"bigframe 16777216", false},  // exactly 16 MiB in one frame
        {"bigframe 16777217", true},  {"garbage", true},
    };
    const std::string first = R"({"type":"afterhours","symbols":[["ONE",null,2,1,100,5,200]]})";
    const std::string second = R"({"type":"afterhours","symbols":[["TWO",null,2,1,100,5,200]]})";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        TempDir dir;
        const auto record = dir.file("record").string();
        // The action stands between two texts: ONE shows that the connection worked before it, and
        // TWO arrives only if the connection survived it.
        const auto scenario = dir.write("scenario", "text " + first + "\n" + c.action + "\ntext " + second + "\n");
        auto sim = must_start({"--scenario", scenario, "--record", record});
        ASSERT_TRUE(sim);
        ClientRunner client(sim->url());
        // Gives the symbol of the first after-hours row, or an empty string before there is one,
        // so the polls can compare it without indexing an empty vector.
        auto ah = [&] {
            const App app = client.copy_app();
            return app.ah_rows.empty() ? std::string{} : app.ah_rows[0].sym;
        };
        if (c.ends) {
            ASSERT_TRUE(eventually([&] { return ah() == "ONE"; }));
            ASSERT_TRUE(eventually([&] { return !client.connected(); }));
            EXPECT_EQ(ah(), "ONE") << "nothing after the oversized message arrived";
        } else {
            // The longer limit leaves room for a message of up to 64 MiB to pass through before
            // TWO.
            ASSERT_TRUE(eventually([&] { return ah() == "TWO"; }, 60s));
            EXPECT_TRUE(client.connected());
            // A single request shows that TWO came over the original connection and not after a
            // reconnect.
            EXPECT_EQ(record_lines(record, "request").size(), 1u);
        }
    }
}

TEST(WsClient, APeerThatNeverClosesAfterACloseStillEndsTheConnection) {
    // The server never reads and never closes: the client's Close reply goes unanswered.
    struct Case {
        std::string name;
        std::string bytes;  // written after the first message, outside the WebSocket layer
    };
    const Case cases[] = {
        {"Close frame from the server", "88 02 03 e8"},
        {"reserved opcode", "83 00"},
        {"Text that is not UTF-8", "81 02 c3 28"},
        {"masked frame from the server", "81 81 01 02 03 04 40"},
    };
    const std::string first = R"({"type":"afterhours","symbols":[["ONE",null,2,1,100,5,200]]})";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // "deaf" comes first so that it is in force before the client has anything to answer. The
        // text ahead of the raw bytes gives the test a sign that the connection was up and
        // delivering.
        const auto scenario = dir.write("scenario", "deaf\ntext " + first + "\ngarbage-hex " + c.bytes + "\nsilent\n");
        auto sim = must_start({"--scenario", scenario});
        ASSERT_TRUE(sim);
        ClientRunner client(sim->url());
        ASSERT_TRUE(eventually([&] {
            const App app = client.copy_app();
            return !app.ah_rows.empty() && app.ah_rows[0].sym == "ONE";
        }));
        // The peer neither replies nor hangs up, so this passes only if the client stops waiting
        // on its own and clears the flag.
        EXPECT_TRUE(eventually([&] { return !client.connected(); }));
    }
}

TEST(WsClient, HttpSchemesNeverConnect) {
    TempDir dir;
    const auto record = dir.file("record").string();
    auto sim = must_start({"--symbols", "10", "--record", record});
    ASSERT_TRUE(sim);
    const std::string where = "127.0.0.1:" + std::to_string(sim->port) + "/api/ws/scanner";
    for (const std::string scheme : {"http", "https"}) {
        // A value means that the attempt ended within 10 s, and a status that isn't ok means that
        // it ended in an error. Both are checked, because an attempt that hangs is a different
        // failure from one that connects.
        const auto one = run_one_attempt(scheme + "://" + where, {}, 10s);
        ASSERT_TRUE(one.has_value());
        EXPECT_FALSE(one->ok());
    }
    // The loop keeps trying, never connecting, and never reaches the server.
    ClientRunner http("http://" + where);
    ClientRunner https("https://" + where);
    // The window is longer than the five-second pause, so it covers a retry as well as the first
    // attempt.
    const auto until = std::chrono::steady_clock::now() + 5500ms;
    bool ever = false;
    while (std::chrono::steady_clock::now() < until) {
        ever = ever || http.connected() || https.connected();
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_FALSE(ever);
    // The simulator records a request even when it refuses it, as the wrong-key test shows, so an
    // empty record means that no request got through to it.
    EXPECT_TRUE(read_record(record).empty());
}

// A port on loopback on which nothing listens: bind one, note it, close it. 0 when that fails.
std::uint16_t unused_port() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    // The bind goes to port 0, so the kernel picks the port and getsockname has to read it back.
    // This must happen before the close, while the socket still has its address.
    const bool named = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                       getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size) == 0;
    close(fd);
    // The port is stored in network byte order. Without ntohs, port 8080 (0x1F90) would read as
    // 36895 (0x901F) on a little-endian machine.
    return named ? ntohs(addr.sin_port) : 0;
}

TEST(WsClient, ServerDownAtStartIsRetriedUntilItComes) {
    const std::uint16_t port = unused_port();
    ASSERT_NE(port, 0) << "no free port on loopback";
    ClientRunner client("ws://127.0.0.1:" + std::to_string(port) + "/api/ws/scanner");
    // Gives the first attempt time to fail, so the later success has to come from a retry.
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(client.connected());
    TempDir dir;
    const auto record = dir.file("record").string();
    // The simulator must take over exactly this port, because the client's URL was fixed before
    // the server existed.
    auto sim = must_start({"--port", std::to_string(port), "--symbols", "10", "--record", record});
    ASSERT_TRUE(sim);
    // The client may be anywhere in its five-second pause when the server comes up, so the limit
    // has to cover that pause as well as the connection and the snapshot.
    ASSERT_TRUE(eventually([&] { return client.connected() && client.row_count() == 10; }, 15s));
}

// Stops the client on another thread; true when that returned within the limit.
bool stops_promptly(ClientRunner& client) {
    auto stopped = std::async(std::launch::async, [&] { client.stop(); });
    return stopped.wait_for(10s) == std::future_status::ready;
}

TEST(WsClient, StopsPromptlyWhileConnectedToASilentServer) {
    TempDir dir;
    const auto record = dir.file("record").string();
    const auto scenario = dir.write("scenario", "silent\n");
    auto sim = must_start({"--scenario", scenario, "--record", record});
    ASSERT_TRUE(sim);
    ClientRunner client(sim->url());
    ASSERT_TRUE(eventually([&] { return client.connected(); }));
    // With a silent server the client has nothing to read, so no arriving message can wake it; the
    // stop itself has to break the wait.
    ASSERT_TRUE(stops_promptly(client));
    // The connection went with the task.
    EXPECT_TRUE(eventually([&] { return !record_lines(record, "event", "end").empty(); }));
}

TEST(WsClient, StopsPromptlyWhileTheHandshakeHangs) {
    TempDir dir;
    const auto record = dir.file("record").string();
    const auto scenario = dir.write("scenario", "stall\n");
    auto sim = must_start({"--scenario", scenario, "--record", record});
    ASSERT_TRUE(sim);
    ClientRunner client(sim->url());
    // The stall event shows that the simulator has reached the point where it holds the handshake,
    // so the stop below falls inside the handshake and not before the connection.
    ASSERT_TRUE(eventually([&] { return !record_lines(record, "event", "stall").empty(); }));
    EXPECT_FALSE(client.connected());
    ASSERT_TRUE(stops_promptly(client));
}

TEST(WsClient, StopsPromptlyWhileTheTlsHandshakeHangs) {
    // A listener that never accepts: the kernel completes the TCP handshake, nobody answers TLS.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // The backlog of 4 leaves room for the client's connection to be completed and queued although
    // accept is never called.
    ASSERT_EQ(listen(fd, 4), 0);
    socklen_t size = sizeof addr;
    // The bind left the choice of port to the kernel, so it is read back here for the URL.
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size);
    {
        // The client lives in a block of its own so that it is destroyed before the listener is
        // closed. Closing the listener first would reset the queued connection and end the hang
        // under test.
        ClientRunner client("wss://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/api/ws/scanner");
        // Wait until the client's connection is queued on the listener.
        ASSERT_TRUE(eventually([&] {
            // A listening socket is readable when a connection waits to be accepted. The timeout
            // of 0 makes poll return at once with the number of ready descriptors, 1 here, and
            // eventually does the repeating.
            pollfd p{fd, POLLIN, 0};
            return poll(&p, 1, 0) == 1;
        }));
        // The TCP connection is complete by now, but that alone must not count as connected for a
        // wss URL.
        EXPECT_FALSE(client.connected());
        EXPECT_TRUE(stops_promptly(client));
    }
    close(fd);
}

}  // namespace
}  // namespace vornel::testing
