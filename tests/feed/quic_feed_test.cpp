// The QUIC feed client against the simulator's QUIC endpoint on loopback,
// with a test CA handed to the client through its internal options.
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "feed/quic/endpoint.hpp"
#include "feed/quic/memory.hpp"
#include "feed/quic/client.hpp"
#include "feed_server/encode.hpp"
#include "feed_server/quic_server.hpp"
#include "market.hpp"
#include "quic_endpoint.hpp"
#include "quic_test_support.hpp"
#include "record.hpp"
#include "scenario.hpp"
#include "sim_context.hpp"
#include "stuck_lookup.hpp"

namespace vornel {
namespace {

namespace asio = boost::asio;
using quic_test::IoThreads;
using quic_test::TestPki;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using vornel::testing::eventually;

// The high and the dollar volume are derived from the price so that the row is plausible: a price
// of 1.5 gives hod 1.5 and dvol 1500.
SymbolRow row(const std::string& sym, double last) {
    SymbolRow r;
    r.sym = sym;
    r.last = last;
    r.vol = 1000;
    r.hod = last;
    r.hodc = 1;
    r.dvol = last * 1000;
    r.tc = 10;
    r.vpm = 5;
    return r;
}

std::string update_of(const std::string& sym, double last = 1.5) { return encode_ws_message(Update{{row(sym, last)}}); }

// A big-endian length of four bytes, then the body: one of 2,000,001 bytes would start with 00 1e
// 84 81, the prefix a fault case below spells out by hand.
std::string framed(const std::string& body) {
    std::string out(4, '\0');
    const auto n = static_cast<uint32_t>(body.size());
    out[0] = static_cast<char>(n >> 24);
    out[1] = static_cast<char>(n >> 16);
    out[2] = static_cast<char>(n >> 8);
    out[3] = static_cast<char>(n);
    return out + body;
}

// Lets scenario lines, which are text, carry arbitrary bytes. The loop variable is unsigned
// because a negative char would index outside the digits: 0xff gives "ff".
std::string hex(const std::string& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

class QuicFeed : public ::testing::Test {
protected:
    struct SimSetup {
        std::string scenario;
        std::optional<std::string> api_key;
        std::string san = "DNS:localhost,IP:127.0.0.1";
        std::string issuer = "ca";
        std::chrono::milliseconds idle = std::chrono::seconds(30);
        std::string host = "127.0.0.1";
        std::size_t symbols = 50;
    };

    void start_sim(const SimSetup& setup) {
        auto leaf = pki_.leaf("sim", setup.san, TestPki::ec_p256, setup.issuer);
        sim_ = std::make_unique<sim::SimContext>();
        sim_->options.host = setup.host;
        sim_->options.quic_port = 0;
        sim_->options.cert_path = leaf.cert;
        sim_->options.key_path = leaf.key;
        sim_->options.api_key = setup.api_key;
        sim_->options.market.symbols = setup.symbols;
        sim_->market = sim::make_market(sim_->options.market);
        auto scenario = sim::parse_scenario(setup.scenario);
        ASSERT_TRUE(scenario.ok()) << scenario.error().text;
        sim_->scenario = *scenario;
        record_path_ = pki_.path("record.jsonl");
        auto record = sim::open_record(record_path_, std::chrono::steady_clock::now());
        ASSERT_TRUE(record.ok()) << record.error().text;
        sim_->record = std::move(*record);
        auto port = sim::start_quic_endpoint(sim_io_.io(), *sim_, sim::QuicEndpointSettings{setup.idle});
        ASSERT_TRUE(port.ok()) << port.error().text;
        const bool v6 = setup.host.find(':') != std::string::npos;
        url_ = "quic://" + (v6 ? "[" + setup.host + "]" : setup.host) + ":" + std::to_string(*port);
    }

    QuicClientOptions trusting_test_ca() {
        QuicClientOptions options;
        options.ca_file = pki_.ca_file();
        return options;
    }

    // One attempt on a strand of a multi-threaded runtime, as the program runs it.
    std::future<Error> attempt(std::string url, std::string key = "") {
        return attempt_with(std::move(url), std::move(key), trusting_test_ca());
    }
    std::future<Error> attempt_with(std::string url, std::string key, QuicClientOptions options) {
        auto done = std::make_shared<std::promise<Error>>();
        auto result = done->get_future();
        asio::co_spawn(
            asio::make_strand(client_.io()),
            quic_connect_and_consume(std::move(url), std::move(key), app_, std::move(options)),
            [done](std::exception_ptr e, Error error) { done->set_value(e ? Error{"exception"} : std::move(error)); });
        return result;
    }

    // Mostly used as the message of a failed assertion, and evaluated only then: it waits up to 60
    // seconds for the attempt to say why it ended. It takes the value out of the future, so a
    // finished attempt can be asked once.
    static std::string outcome(std::future<Error>& attempt) {
        if (attempt.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return "(still running)";
        return attempt.get().text;
    }

    // The client changes this state from its own threads, so this and the readers below take the
    // lock for each look and return copies.
    bool connected() {
        std::lock_guard lock(app_->mutex);
        return app_->app.connected;
    }
    bool has_row(const std::string& sym) {
        std::lock_guard lock(app_->mutex);
        return app_->app.rows_by_symbol.count(sym) != 0;
    }
    // Gives -1 for an unknown symbol, a price no test sends, so it can be compared without
    // checking for the row first.
    double last_of(const std::string& sym) {
        std::lock_guard lock(app_->mutex);
        auto it = app_->app.rows_by_symbol.find(sym);
        return it == app_->app.rows_by_symbol.end() ? -1.0 : it->second.last;
    }
    std::size_t row_count() {
        std::lock_guard lock(app_->mutex);
        return app_->app.rows_by_symbol.size();
    }

    std::vector<nlohmann::json> record() { return testing::read_record(record_path_); }
    std::vector<nlohmann::json> events(const std::string& kind_or_event) {
        std::vector<nlohmann::json> found;
        for (auto& line : record()) {
            if (line.value("kind", "") == kind_or_event || line.value("event", "") == kind_or_event) {
                found.push_back(line);
            }
        }
        return found;
    }

    void TearDown() override {
        // Set only by own_server. The wait keeps the promise alive until the posted function has
        // used it.
        if (listener_) {
            std::promise<void> stopped;
            asio::post(sim_io_.io(), [&] {
                listener_->stop();
                stopped.set_value();
            });
            stopped.get_future().wait();
        }
    }

    // A server of the test's own instead of the simulator, on 127.0.0.1 with a
    // certificate for it: each connection runs `serve`. Returns its URL.
    using Serve = std::function<asio::awaitable<void>(quic::ConnectionPtr)>;
    std::string own_server(Serve serve) {
        auto leaf = pki_.leaf("own", "IP:127.0.0.1");
        auto credentials = quic::server_credentials(leaf.cert, leaf.key);
        EXPECT_TRUE(credentials.ok());
        if (!credentials) return {};
        quic::Limits limits;
        limits.max_streams_bidi = 1;
        limits.max_stream_data_bidi_remote = 65536;
        limits.max_data = 65536;
        auto executor = sim_io_.io().get_executor();
        auto opened = quic::Listener::open(executor, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0),
                                           quic::ServerOptions{std::string(kQuicAlpn), *credentials, limits},
                                           [executor, serve](quic::ConnectionPtr conn) {
                                               // The function spawned keeps its copy of `serve`, whose captures the
                                               // coroutine uses.
                                               asio::co_spawn(
                                                   executor, [serve, conn] { return serve(conn); }, asio::detached);
                                           });
        EXPECT_TRUE(opened.ok()) << opened.error().text;
        if (!opened) return {};
        listener_ = *opened;
        return "quic://127.0.0.1:" + std::to_string(listener_->local_endpoint().port());
    }

    // Declared first, destroyed last: the simulator's state outlives its thread.
    std::unique_ptr<sim::SimContext> sim_;
    TestPki pki_;
    IoThreads sim_io_{1};
    // Declared before client_, so the client's runtime is destroyed first and its work ends before
    // this handle is given up.
    AppHandle app_ = make_app_handle(100);
    // Two threads, so the strand given to each attempt has a real job: without it, parts of one
    // attempt could run at the same time.
    IoThreads client_{2};
    std::string url_;
    std::string record_path_;
    std::shared_ptr<quic::Listener> listener_;
};

struct KeyCase {
    std::string key;
    std::string auth_line;
};

class QuicFeedAuth : public QuicFeed, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(QuicFeedAuth, SendsTheKeyEscapedThenAppliesRows) {
    // The simulator is given the raw key and checks the one it receives against it, so a key that
    // was escaped wrongly would bring no row.
    start_sim({"text " + update_of("AUTH"), GetParam().key});
    auto running = attempt(url_, GetParam().key);
    // The row comes after the authentication, so once it is there the request is already in the
    // record.
    ASSERT_TRUE(eventually([&] { return has_row("AUTH"); })) << outcome(running);
    EXPECT_TRUE(connected());
    auto requests = events("request");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["transport"], "quic");
    EXPECT_EQ(requests[0]["request"], GetParam().auth_line);
    EXPECT_TRUE(requests[0]["sni"].is_null()) << "a server name sent for an IP literal";
}

INSTANTIATE_TEST_SUITE_P(Keys, QuicFeedAuth,
                         ::testing::Values(KeyCase{"", R"({"action":"auth","api_key":""})"},
                                           KeyCase{"plain-key", R"({"action":"auth","api_key":"plain-key"})"},
                                           KeyCase{"q\"uote\\back", R"({"action":"auth","api_key":"q\"uote\\back"})"},
                                           KeyCase{"tab\there", R"({"action":"auth","api_key":"tab\there"})"}),
                         [](const auto& case_info) { return "Key" + std::to_string(case_info.index); });

TEST_F(QuicFeed, AppliesTheSimulatedMarket) {
    start_sim({"snapshot\nupdate\nafterhours"});
    auto running = attempt(url_);
    // The simulated market was set up with 50 symbols. The after-hours list is waited for
    // separately, since it comes in a later message.
    ASSERT_TRUE(eventually([&] { return row_count() == 50; })) << outcome(running);
    EXPECT_TRUE(connected());
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(app_->mutex);
        return !app_->app.ah_rows.empty();
    }));
}

// One framed message written in `count` pieces on one stream, `gap_ms` apart,
// with the lines `between` after the first piece.
std::string in_pieces(const std::string& message, std::size_t count, int gap_ms, const std::string& between) {
    std::string lines;
    // Integer division, with the remainder going to the last piece: 103 bytes in five pieces are
    // cut into 20, 20, 20, 20 and 23.
    const std::size_t size = message.size() / count;
    for (std::size_t i = 0; i < count; ++i) {
        const bool last = i + 1 == count;
        const std::string piece = last ? message.substr(i * size) : message.substr(i * size, size);
        // The last piece also ends the stream; the others leave it open.
        lines += (last ? "finish-hex " : "part-hex ") + hex(piece) + "\n";
        // Placed after the first piece so that these messages open later streams while this one is
        // still incomplete.
        if (i == 0) lines += between;
        if (!last) lines += "wait " + std::to_string(gap_ms) + "\n";
    }
    return lines;
}

// The stall limit of the tests: a feed stream that brings nothing for this
// long while later streams wait is skipped (the program waits 30 s).
constexpr auto short_stall_limit = std::chrono::seconds(1);

struct FaultCase {
    std::string label;
    std::string fault;        // scenario lines between two good messages
    std::string applied;      // a row the fault does deliver ("" for none)
    std::string not_applied;  // a row it must not deliver ("" for none)
};

class QuicFeedFaults : public QuicFeed, public ::testing::WithParamInterface<FaultCase> {};

// Each fault sits between two good messages. Streams are applied in order, so once AFTER is there
// the fault has been dealt with and the checks for other rows are final.
TEST_P(QuicFeedFaults, SkipOneMessageAndKeepTheConnection) {
    const auto& c = GetParam();
    start_sim({"text " + update_of("BEFORE") + "\n" + c.fault + "\ntext " + update_of("AFTER")});
    auto options = trusting_test_ca();
    // Keeps the stall cases short, as each has to sit out this limit once.
    options.stall_limit = short_stall_limit;
    auto running = attempt_with(url_, "", options);
    ASSERT_TRUE(eventually([&] { return has_row("AFTER"); })) << outcome(running);
    EXPECT_TRUE(has_row("BEFORE"));
    EXPECT_TRUE(connected());
    if (!c.applied.empty()) {
        EXPECT_TRUE(has_row(c.applied));
    }
    if (!c.not_applied.empty()) {
        EXPECT_FALSE(has_row(c.not_applied));
    }
    EXPECT_EQ(events("request").size(), 1u) << "the client reconnected";
    // A zero wait only asks whether the attempt has a result yet, and it must have none.
    EXPECT_EQ(running.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "the attempt ended";
}

INSTANTIATE_TEST_SUITE_P(
    Faults, QuicFeedFaults,
    ::testing::Values(
        FaultCase{"LengthOverTheLimitWithBody", "oversize 2000001", "", ""},
        FaultCase{"LengthOverTheLimitAlone", "binary-hex 001e8481", "", ""},
        FaultCase{"LengthAtTheLimit", "oversize 2000000", "", ""},
        FaultCase{"LargestLengthPrefix", "binary-hex ffffffff" + hex(update_of("HUGE")), "", "HUGE"},
        FaultCase{"TwoMessagesOnOneStream", "binary-hex " + hex(framed(update_of("FIRST")) + framed(update_of("SECOND"))),
                  "FIRST", "SECOND"},
        FaultCase{"ZeroLength", "text", "", ""},
        FaultCase{"BodyNotUtf8", "binary-hex " + hex(framed("{\"type\":\"ping\",\"x\":\"\xff\xfe\"}")), "", ""},
        FaultCase{"StreamEndsInsideThePrefix", "garbage", "", ""},
        FaultCase{"StreamEndsInsideTheBody", "binary-hex " + hex(framed(update_of("CUT")).substr(0, 20)), "", "CUT"},
        FaultCase{"UndecodableText", "text {\"type\":\"update\"", "", ""},
        // A stream that stalls is skipped once it has brought nothing for the stall limit
        // while later streams wait; never while it moves, nor with nothing behind it.
        FaultCase{"StalledInTheBody", "part-hex " + hex(framed(update_of("STUCK")).substr(0, 20)), "", "STUCK"},
        FaultCase{"StalledInThePrefix", "part-hex 0000", "", ""},
        FaultCase{"StalledBeforeTheNextStreamComes",
                  "part-hex " + hex(framed(update_of("STUCK")).substr(0, 20)) + "\nwait 1500", "", "STUCK"},
        // 1.6 s in all, longer than the limit, but never silent that long: kept, and applied first.
        FaultCase{"SlowButMoving", in_pieces(framed(update_of("SLOW")), 5, 400, "text " + update_of("NEXT") + "\n"), "SLOW",
                  ""},
        FaultCase{"SilentWithNothingBehind", in_pieces(framed(update_of("LATE")), 2, 2500, ""), "LATE", ""}),
    [](const auto& case_info) { return case_info.param.label; });

// An sim_key of nullopt leaves the simulator without a key of its own, so the refusal comes from
// the scenario instead.
struct RefusalCase {
    std::string label;
    std::string scenario;
    std::optional<std::string> sim_key;
    std::string client_key;
    std::string error_start;
};

class QuicFeedRefusals : public QuicFeed, public ::testing::WithParamInterface<RefusalCase> {};

// Waits for the attempt to end before looking at the state. The scenarios hold a NEVER message, so
// a client that read on after a refusal would show a row.
TEST_P(QuicFeedRefusals, FailTheAttemptBeforeConnected) {
    const auto& c = GetParam();
    start_sim({c.scenario, c.sim_key});
    auto running = attempt(url_, c.client_key);
    EXPECT_THAT(outcome(running), StartsWith(c.error_start));
    EXPECT_FALSE(connected());
    EXPECT_EQ(row_count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, QuicFeedRefusals,
    ::testing::Values(RefusalCase{"WrongKey", "text " + update_of("NEVER"), "right", "wrong",
                                  R"(QUIC auth failed: {"type":"auth","status":"error","code":401)"},
                      RefusalCase{"MissingKey", "text " + update_of("NEVER"), "right", "", "QUIC auth failed: "},
                      RefusalCase{"ReplyWithoutMarker", "refuse 403\ntext " + update_of("NEVER"), std::nullopt, "k",
                                  R"(QUIC auth failed: {"type":"auth","status":"error","code":403)"},
                      RefusalCase{"ReplyOverTheCap", "bigframe 4097\ntext " + update_of("NEVER"), std::nullopt, "k",
                                  "Response too large"}),
    [](const auto& case_info) { return case_info.param.label; });

// The upper edge of the reply limit; one byte more is refused in the cases above.
TEST_F(QuicFeed, AReplyOfExactly4096BytesIsAccepted) {
    start_sim({"bigframe 4096\ntext " + update_of("LONGREPLY")});
    auto running = attempt(url_);
    ASSERT_TRUE(eventually([&] { return has_row("LONGREPLY"); })) << outcome(running);
    EXPECT_TRUE(connected());
}

struct CertCase {
    std::string label;
    std::string san;
    std::string issuer;
};

class QuicFeedCertificates : public QuicFeed, public ::testing::WithParamInterface<CertCase> {};

// An empty request list shows that no key was sent to a server whose certificate did not verify.
TEST_P(QuicFeedCertificates, ThatDoNotVerifyNeverConnect) {
    start_sim({"text " + update_of("NEVER"), std::nullopt, GetParam().san, GetParam().issuer});
    auto running = attempt(url_);
    EXPECT_THAT(outcome(running), HasSubstr("certificate verification failed"));
    EXPECT_FALSE(connected());
    EXPECT_TRUE(events("request").empty());
}

INSTANTIATE_TEST_SUITE_P(Certificates, QuicFeedCertificates,
                         ::testing::Values(CertCase{"ForAnotherName", "DNS:other.example,IP:10.9.8.7", "ca"},
                                           CertCase{"FromAnUntrustedCa", "DNS:localhost,IP:127.0.0.1", "rogue-ca"}),
                         [](const auto& case_info) { return case_info.param.label; });

TEST_F(QuicFeed, AHostNameIsCheckedAgainstTheCertificate) {
    start_sim({"text " + update_of("BYNAME"), std::nullopt, "DNS:localhost"});
    // Keeps the port, which follows the last colon, and replaces the address by a name. The
    // certificate has no IP entry, so only the name can match.
    const std::string by_name = "quic://localhost:" + url_.substr(url_.rfind(':') + 1);
    auto running = attempt(by_name);
    ASSERT_TRUE(eventually([&] { return has_row("BYNAME"); })) << outcome(running);
    auto requests = events("request");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["sni"], "localhost");
}

TEST_F(QuicFeed, TheServerClosingEndsTheAttemptAndKeepsTheRows) {
    // Closing a QUIC connection abandons data still on its way, so the pause gives the row time to
    // arrive first.
    start_sim({"text " + update_of("KEPT") + "\nwait 100\nclose 4000 going away"});
    auto running = attempt(url_);
    EXPECT_EQ(outcome(running), "QUIC uni stream error: closed by peer: application error 4000 (going away)");
    EXPECT_TRUE(has_row("KEPT"));
}

TEST_F(QuicFeed, ASilentServerIsLeftByIdleTimeout) {
    // The simulator sends no messages here, and its 400 ms idle timeout, the smaller of the two
    // sides' values, ends the connection.
    SimSetup setup{"silent"};
    setup.idle = std::chrono::milliseconds(400);
    start_sim(setup);
    auto running = attempt(url_);
    EXPECT_EQ(outcome(running), "QUIC uni stream error: timed out");
}

TEST_F(QuicFeed, ACancelledAttemptTellsTheServerAtOnce) {
    start_sim({"silent"});
    // A runtime of its own, so that it can be destroyed in mid-test while the fixture's stays.
    // Waiting for connected first makes sure there is a connection to give up.
    auto runtime = std::make_unique<IoThreads>(2);
    asio::co_spawn(asio::make_strand(runtime->io()), quic_connect_and_consume(url_, "", app_, trusting_test_ca()),
                   asio::detached);
    ASSERT_TRUE(eventually([&] { return connected(); }));
    runtime.reset();  // the program exits: the runtime goes and the attempt with it
    // The server hears of it long before its 30 s idle timeout would tell it.
    EXPECT_TRUE(eventually([&] { return !events("end").empty(); }, std::chrono::seconds(10)));
}

TEST_F(QuicFeed, AnIpv6OnlyServerIsReachedByItsBracketedLiteral) {
    // The certificate entry below reads oddly because it is "IP:" followed by the address ::1.
    SimSetup setup{"text " + update_of("OVERV6")};
    setup.host = "::1";
    setup.san = "IP:::1";
    start_sim(setup);
    ASSERT_THAT(url_, StartsWith("quic://[::1]:"));
    auto running = attempt(url_);
    ASSERT_TRUE(eventually([&] { return has_row("OVERV6"); })) << outcome(running);
    EXPECT_TRUE(connected());
    auto requests = events("request");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_THAT(requests[0]["peer"].get<std::string>(), StartsWith("[::1]:"));
}

TEST_F(QuicFeed, TheLoopClearsConnectedKeepsRowsAndRetriesFiveSecondsLater) {
    // The part after "next" serves the second connection, so SECOND can appear only after a
    // reconnect.
    start_sim({"text " + update_of("FIRST") + "\nwait 100\nclose\nnext\ntext " + update_of("SECOND")});
    // The loop does not end by itself; it goes when the fixture destroys the client's runtime.
    asio::co_spawn(asio::make_strand(client_.io()), quic_consumer_loop(url_, "key", app_, trusting_test_ca()),
                   asio::detached);
    ASSERT_TRUE(eventually([&] { return has_row("FIRST"); }));
    // The server closes: connected turns false while the rows stay.
    ASSERT_TRUE(eventually([&] { return !connected(); }));
    EXPECT_TRUE(has_row("FIRST"));
    // Checked during the pause between attempts, when only the first connection has delivered
    // anything.
    EXPECT_FALSE(has_row("SECOND"));
    ASSERT_TRUE(eventually([&] { return has_row("SECOND") && connected(); }));

    // Read after the second row was applied, so both requests are recorded. Their times come from
    // the simulator, so the pause is measured on one clock.
    auto requests = events("request");
    auto ends = events("end");
    ASSERT_EQ(requests.size(), 2u);
    ASSERT_GE(ends.size(), 1u);
    // The second attempt comes no sooner than the reconnect delay after the first ended.
    EXPECT_GE(requests[1]["t_ms"].get<int64_t>() - ends[0]["t_ms"].get<int64_t>(), 5000);
}

// The trusted roots are read at every attempt: a CA file that was wrong when an
// attempt failed counts as it is at the next one.
TEST_F(QuicFeed, ACaFileChangedAfterAFailedAttemptCountsAtTheNextOne) {
    start_sim({"text " + update_of("TRUSTED")});
    QuicClientOptions options;
    options.ca_file = pki_.path("changing-ca.pem");
    std::filesystem::copy_file(pki_.rogue_ca_file(), options.ca_file);
    asio::co_spawn(asio::make_strand(client_.io()), quic_consumer_loop(url_, "key", app_, options), asio::detached);
    // The first attempt fails its handshake at once: the server's authority is not trusted.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_FALSE(connected());
    EXPECT_TRUE(events("request").empty());
    std::filesystem::copy_file(pki_.ca_file(), options.ca_file, std::filesystem::copy_options::overwrite_existing);
    ASSERT_TRUE(eventually([&] { return has_row("TRUSTED") && connected(); }, std::chrono::seconds(15)));
    const auto requests = events("request");
    ASSERT_EQ(requests.size(), 1u);
    // The 5 s pause after a failed attempt came first: the CA file was read afresh by the
    // second attempt, not by a first one that started late.
    EXPECT_GE(requests[0]["t_ms"].get<int64_t>(), 5000);
}

// A name lookup that hangs: an attempt gives up on it at its limit, the program's
// exit does not wait for it, and the loop starts no second one while it hangs.
TEST_F(QuicFeed, AHungLookupIsGivenUpAtTheLimitAndNeverPilesUp) {
    SimSetup setup{"text " + update_of("LOOKEDUP")};
    setup.san = "DNS:feed.invalid,IP:127.0.0.1";
    start_sim(setup);
    const auto port = static_cast<std::uint16_t>(std::stoi(url_.substr(url_.rfind(':') + 1)));
    const std::string url = "quic://feed.invalid:" + std::to_string(port);
    const auto stuck_options = [&](const std::shared_ptr<testing::StuckLookup>& stuck) {
        stuck->port = port;
        QuicClientOptions options = trusting_test_ca();
        options.connect_limit = std::chrono::milliseconds(500);
        options.resolve = testing::StuckLookup::resolver(stuck);
        return options;
    };

    // One attempt ends at its limit while the lookup stays stuck.
    auto one_stuck = std::make_shared<testing::StuckLookup>();
    auto one = attempt_with(url, "", stuck_options(one_stuck));
    EXPECT_THAT(outcome(one), HasSubstr("no answer in time"));
    EXPECT_FALSE(connected());
    one_stuck->release();

    // The program exits while the loop waits for a stuck lookup: the runtime goes at
    // once, and the lookup's late answer finds nothing of it.
    auto quit_stuck = std::make_shared<testing::StuckLookup>();
    auto runtime = std::make_unique<IoThreads>(2);
    asio::co_spawn(asio::make_strand(runtime->io()), quic_consumer_loop(url, "", app_, stuck_options(quit_stuck)),
                   asio::detached);
    ASSERT_TRUE(eventually([&] { return quit_stuck->call_count() == 1; }));
    auto quit = std::async(std::launch::async, [&] { runtime.reset(); });
    EXPECT_EQ(quit.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the exit waited for the lookup";
    quit_stuck->release();
    quit.wait();
    EXPECT_TRUE(eventually([&] { return quit_stuck->return_count() == 1; }));

    // The loop: the first attempt gives up after 0.5 s; the answer that comes after it
    // serves the attempt 5 s later, and no second lookup starts.
    auto loop_stuck = std::make_shared<testing::StuckLookup>();
    asio::co_spawn(asio::make_strand(client_.io()), quic_consumer_loop(url, "", app_, stuck_options(loop_stuck)),
                   asio::detached);
    ASSERT_TRUE(eventually([&] { return loop_stuck->call_count() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // past the first attempt's limit
    EXPECT_FALSE(connected());
    loop_stuck->release();
    ASSERT_TRUE(eventually([&] { return connected() && has_row("LOOKEDUP"); }));
    EXPECT_EQ(loop_stuck->call_count(), 1);
    EXPECT_EQ(events("request").size(), 1u);
}

TEST_F(QuicFeed, AnUnansweredAuthEndsTheAttemptAtItsLimitThoughTheConnectionStaysUp) {
    // The idle timeout the server offers would end the attempt after 3 s; its PINGs (one a
    // second) keep the connection up, so only the auth limit can end it.
    SimSetup setup{"stall"};
    setup.idle = std::chrono::seconds(3);
    start_sim(setup);
    QuicClientOptions options = trusting_test_ca();
    options.auth_limit = std::chrono::seconds(7);
    const auto started = std::chrono::steady_clock::now();
    auto running = attempt_with(url_, "", options);
    EXPECT_EQ(outcome(running), "QUIC auth reply not received within 7.000000 s");
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(7));
    EXPECT_FALSE(connected());
    // The server hears that the attempt is over.
    EXPECT_TRUE(eventually([&] { return events("end").size() == 1; }, std::chrono::seconds(10)));
}

TEST_F(QuicFeed, TheProgramGivesTheAuthReply30SecondsThenRetriesFiveSecondsLater) {
    start_sim({"stall"});  // the program's limits: the server offers a 30 s idle timeout too
    asio::co_spawn(asio::make_strand(client_.io()), quic_consumer_loop(url_, "key", app_, trusting_test_ca()),
                   asio::detached);
    ASSERT_TRUE(eventually([&] { return events("request").size() >= 2; }, std::chrono::seconds(60)));
    EXPECT_FALSE(connected());
    const auto requests = events("request");
    const auto ends = events("end");
    ASSERT_GE(ends.size(), 1u);
    const auto at = [](const nlohmann::json& line) { return line["t_ms"].get<int64_t>(); };
    // The auth message is recorded as it arrives; the attempt ends 30 s later (a margin
    // for a slow, sanitized build), the next one 5 s after that.
    EXPECT_GE(at(ends[0]) - at(requests[0]), 29900);
    EXPECT_LE(at(ends[0]) - at(requests[0]), 33000);
    EXPECT_GE(at(requests[1]) - at(ends[0]), 4900);
    EXPECT_LE(at(requests[1]) - at(ends[0]), 8000);
}

// A server of our own that answers the auth with a given line, for the marker rules.
struct ReplyCase {
    std::string label;
    std::string reply;  // sent as is
    bool finish;        // end the stream after the reply
    std::string expected;
};

class QuicFeedReplies : public QuicFeed, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(QuicFeedReplies, OnlyTheQuotedMarkerAuthenticates) {
    const auto& c = GetParam();
    const std::string url =
        own_server([reply = c.reply, finish = c.finish](quic::ConnectionPtr conn) -> asio::awaitable<void> {
            if (!co_await conn->handshake()) co_return;
            auto stream = co_await conn->accept_bidi_stream();
            if (!stream) co_return;
            std::string line = reply;
            (void)co_await conn->write_all(*stream, std::move(line), finish);
            auto uni = co_await conn->open_uni_stream();
            std::string message = framed(update_of("AFTERAUTH"));
            if (uni) (void)co_await conn->write_all(*uni, std::move(message), true);
            co_await conn->sleep_until(quic::Clock::time_point::max());
        });
    ASSERT_FALSE(url.empty());
    auto running = attempt(url);
    if (c.expected == "connected") {
        ASSERT_TRUE(eventually([&] { return has_row("AFTERAUTH"); })) << outcome(running);
        EXPECT_TRUE(connected());
    } else {
        EXPECT_EQ(outcome(running), c.expected);
        EXPECT_FALSE(connected());
        EXPECT_FALSE(has_row("AFTERAUTH"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Replies, QuicFeedReplies,
    ::testing::Values(
        ReplyCase{"ValueOk", "{\"status\":\"ok\"}\n", false, "connected"},
        ReplyCase{"NameOk", "{\"ok\":true}\n", false, "connected"},
        ReplyCase{"MarkerAnywhere", "welcome \"ok\" trader\r\n", false, "connected"},
        ReplyCase{"OkInsideAWord", "{\"status\":\"okay\"}\n", false, "QUIC auth failed: {\"status\":\"okay\"}"},
        ReplyCase{"OkUnquoted", "{\"status\":ok}\n", false, "QUIC auth failed: {\"status\":ok}"},
        ReplyCase{"UpperCaseOk", "{\"status\":\"OK\"}\n", false, "QUIC auth failed: {\"status\":\"OK\"}"},
        ReplyCase{"CarriageReturnStaysInTheLine", "{\"status\":\"no\"}\r\n", false,
                  "QUIC auth failed: {\"status\":\"no\"}\r"},
        ReplyCase{"EmptyLine", "\n", false, "QUIC auth failed: "},
        ReplyCase{"NotUtf8", "{\"status\":\"ok\",\"x\":\"\xff\"}\n", false, "invalid UTF-8 in the auth reply"},
        ReplyCase{"StreamEndsBeforeTheLineFeed", "{\"status\":\"ok\"}", true, "read_line failed: stream finished early"}),
    [](const auto& case_info) { return case_info.param.label; });

TEST_F(QuicFeed, MessagesBehindAStalledStreamFollowInOrder) {
    start_sim({"part-hex " + hex(framed(update_of("STUCK")).substr(0, 8)) + "\ntext " + update_of("NEXT", 1.0) + "\ntext " +
               update_of("NEXT", 2.0) + "\ntext " + update_of("AFTER")});
    auto options = trusting_test_ca();
    options.stall_limit = short_stall_limit;
    auto running = attempt_with(url_, "", options);
    ASSERT_TRUE(eventually([&] { return has_row("AFTER"); })) << outcome(running);
    EXPECT_FALSE(has_row("STUCK"));
    EXPECT_EQ(last_of("NEXT"), 2.0) << "messages behind the stalled one applied out of order";
}

// One connection carries 200,000 messages, each on its own stream: what the
// client's QUIC stack holds (counted through its allocator, exact under the
// sanitizers too) is the same after 200,000 as after 20,000. A stack that kept
// some state per stream would hold tens of megabytes more.
TEST_F(QuicFeed, MemoryStaysFlatOver200000Streams) {
    constexpr int first_batch = 20'000;
    constexpr int total = 200'000;
    auto executor = sim_io_.io().get_executor();
    // The server holds after the first batch until the test has taken its measure.
    auto gate = std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max());
    auto send = [](quic::ConnectionPtr conn, int from, int to) -> asio::awaitable<bool> {
        for (int i = from; i <= to; ++i) {
            auto uni = co_await conn->open_uni_stream();
            if (!uni) co_return false;
            std::string message = framed(update_of("FLOOD", i));
            if (!co_await conn->write_all(*uni, std::move(message), true)) co_return false;
            conn->release_stream(*uni);
        }
        co_return true;
    };
    const std::string url = own_server([gate, send](quic::ConnectionPtr conn) -> asio::awaitable<void> {
        if (!co_await conn->handshake()) co_return;
        auto auth = co_await conn->accept_bidi_stream();
        if (!auth) co_return;
        char buffer[512];
        std::string line;
        while (line.find('\n') == std::string::npos) {
            auto n = co_await conn->read_some(*auth, buffer);
            if (!n || *n == 0) co_return;
            line.append(buffer, *n);
        }
        std::string reply = "{\"status\":\"ok\"}\n";
        if (!co_await conn->write_all(*auth, std::move(reply), false)) co_return;
        if (!co_await send(conn, 1, first_batch)) co_return;
        boost::system::error_code ec;
        co_await gate->async_wait(asio::redirect_error(asio::use_awaitable, ec));
        if (!co_await send(conn, first_batch + 1, total)) co_return;
        co_await conn->sleep_until(quic::Clock::time_point::max());
    });
    ASSERT_FALSE(url.empty());

    auto options = trusting_test_ca();
    options.allocator = std::make_shared<quic::CountingAllocator>();
    auto running = attempt_with(url, "", options);
    const auto limit = std::chrono::seconds(600);  // a guard against a hang only
    ASSERT_TRUE(eventually([&] { return last_of("FLOOD") == first_batch; }, limit)) << outcome(running);
    const std::size_t after_first = options.allocator->live_bytes();
    asio::post(executor, [gate] { gate->cancel(); });
    ASSERT_TRUE(eventually([&] { return last_of("FLOOD") == total; }, limit)) << outcome(running);
    const std::size_t after_all = options.allocator->live_bytes();
    std::cout << "QUIC stack of the client: " << after_first << " bytes after " << first_batch << " messages, " << after_all
              << " bytes after " << total << " messages\n";
    RecordProperty("bytes_after_20000", static_cast<int>(after_first));
    RecordProperty("bytes_after_200000", static_cast<int>(after_all));
    EXPECT_GT(after_first, 0u) << "nothing counted: the allocator is not in use";
    EXPECT_LT(static_cast<double>(after_all) - static_cast<double>(after_first), 1024.0 * 1024.0);
    EXPECT_TRUE(connected());
}

}  // namespace
}  // namespace vornel

namespace vornel {
namespace {

// The watchdog of the tests: a PING after 1 s without a packet, the end 1 s later.
QuicClientOptions watched(QuicClientOptions options) {
    options.watchdog = {std::chrono::seconds(1), std::chrono::seconds(1)};
    return options;
}

TEST_F(QuicFeed, AQuietServerThatAcknowledgesStaysConnectedPastItsIdleTimeout) {
    // The server would end a connection that brings it nothing for 3 s; the client's PINGs do.
    SimSetup setup{"snapshot\nsilent"};
    setup.idle = std::chrono::seconds(3);
    start_sim(setup);
    auto running = attempt_with(url_, "", watched(trusting_test_ca()));
    ASSERT_TRUE(eventually([&] { return connected() && row_count() == 50; })) << outcome(running);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    bool always = true;
    while (std::chrono::steady_clock::now() < until) {
        always = always && connected();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(always);
    EXPECT_EQ(running.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << outcome(running);
    EXPECT_EQ(events("request").size(), 1u);
}

TEST_F(QuicFeed, AServerThatGoesDeadIsLeftLongBeforeTheIdleTimeout) {
    // It forgets the connection without a word: nothing of it answers the client's PINGs.
    start_sim({"snapshot\nwait 200\ndrop"});
    auto running = attempt_with(url_, "", watched(trusting_test_ca()));
    ASSERT_TRUE(eventually([&] { return row_count() == 50; })) << outcome(running);
    const auto rows_at = std::chrono::steady_clock::now();
    EXPECT_EQ(outcome(running), "no packet from the service for 2.000000 s");
    const auto took = std::chrono::steady_clock::now() - rows_at;
    // Counted from the last packet, a moment before the rows were seen.
    EXPECT_GE(took, std::chrono::milliseconds(1500));
    EXPECT_LE(took, std::chrono::seconds(10)) << "the 30 s idle timeout would say it later";
    EXPECT_EQ(row_count(), 50u) << "the rows received stay";
}

// A message on one stream a few bytes at a time: kept only while 16 KiB of it
// come within the watchdog's 2 s, though its packets (and the answers to the
// PINGs) keep coming. The snapshot of 1,500 symbols is about 320 KB.
struct QuicTrickleCase {
    std::string label;
    std::string every_and_bytes;
    bool survives;
};

class QuicFeedTrickles : public QuicFeed, public ::testing::WithParamInterface<QuicTrickleCase> {};

TEST_P(QuicFeedTrickles, KeepTheConnectionOnlyWhileTheMessageProgresses) {
    SimSetup setup{"trickle " + GetParam().every_and_bytes + "\nsilent"};
    setup.symbols = 1500;
    start_sim(setup);
    const auto started = std::chrono::steady_clock::now();
    auto running = attempt_with(url_, "", watched(trusting_test_ca()));
    if (GetParam().survives) {
        ASSERT_TRUE(eventually([&] { return row_count() == 1500; })) << outcome(running);
        EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(3))
            << "it came too fast to show anything";
        EXPECT_TRUE(connected());
        EXPECT_EQ(running.wait_for(std::chrono::seconds(3)), std::future_status::timeout) << outcome(running);
    } else {
        EXPECT_EQ(outcome(running), "no progress from the service for 2.000000 s");
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_GE(took, std::chrono::seconds(2));
        EXPECT_LE(took, std::chrono::seconds(10));
        EXPECT_EQ(row_count(), 0u) << "the trickled message was applied";
    }
    EXPECT_EQ(events("request").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Rates, QuicFeedTrickles,
                         ::testing::Values(QuicTrickleCase{"EightyKibPerSecond", "50 4096", true},
                                           QuicTrickleCase{"FiveKibPerSecond", "100 512", false},
                                           QuicTrickleCase{"AByteEach200Ms", "200", false}),
                         [](const auto& case_info) { return case_info.param.label; });

}  // namespace
}  // namespace vornel
