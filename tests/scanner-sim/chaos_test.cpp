// The simulator's chaos: its seeded draws, the view of a correct client, the
// texts of its faults, and the calm and the freeze.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include "chaos.hpp"
#include "feed/decode.hpp"
#include "feed/quic/client.hpp"
#include "feed/valid_utf8.hpp"
#include "feed_server/encode.hpp"
#include "market.hpp"
#include "quic_test_support.hpp"
#include "sim_options.hpp"
#include "sim_process.hpp"
#include "ws_client_runner.hpp"

namespace vornel::sim {
namespace {

// Tests the chaos player from its parts up to the running simulator: its options, the faults a
// seed yields, the model of what a client has applied, the fault texts, and the bookkeeping of
// sessions behind the calm and the freeze. The tests of draws and control work in process on a
// ChaosControl, which holds the seed, the spacing and the market, and on sessions built from it
// that act back on it. Fixed seeds make the random draws repeatable. The last suite starts the
// real simulator and waits until a QUIC or wss client holds its whole market.
Market small_market(std::size_t symbols = 200) {
    MarketConfig config;
    config.symbols = symbols;
    config.seed = 3;
    return make_market(config);
}

// Sessions are to be built on the caller's object, since a session refers back to its control. The
// spacing stays at its default unless the test sets it.
ChaosControl control_with_seed(std::uint64_t seed) {
    ChaosControl control;
    control.seed = seed;
    control.market = small_market();
    return control;
}

// The list begins with the draw the session makes on construction, the only one that may be a
// handshake fault, and adds count - 1 later ones: a count of 6 gives one first and five later
// faults. Each call builds a new session, so the sequence starts over.
std::vector<Fault> draws(ChaosControl& control, std::uint64_t conn, bool quic, int count) {
    ChaosSession session(control, conn, quic, quic ? "quic" : "ws");
    std::vector<Fault> out{session.first};
    for (int i = 1; i < count; ++i) out.push_back(chaos_next_fault(session));
    return out;
}

TEST(SimChaosOptions, ParsesAndRefuses) {
    const auto set = parse_sim_options({"--chaos", "42", "--chaos-every", "2.5"});
    ASSERT_TRUE(set.ok()) << set.error().text;
    EXPECT_EQ(set->chaos_seed, 42u);
    EXPECT_EQ(set->chaos_every, 2.5);
    // The form with an equals sign is accepted as well, and the spacing falls back to 5 seconds.
    const auto defaults = parse_sim_options({"--chaos=7"});
    ASSERT_TRUE(defaults.ok());
    EXPECT_EQ(defaults->chaos_every, 5.0);
    EXPECT_FALSE(parse_sim_options({})->chaos_seed.has_value());

    // `error` is searched for within the message, so an entry may give just a part of it, as the
    // one for "inf" does.
    const struct {
        std::vector<std::string_view> args;
        const char* error;
    } bad[] = {
        {{"--chaos", "x"}, "invalid value 'x' for --chaos"},
        {{"--chaos", "1", "--chaos-every", "0"}, "invalid value '0' for --chaos-every: expected seconds from 0.1 to 3600"},
        {{"--chaos", "1", "--chaos-every", "inf"}, "for --chaos-every"},
        {{"--chaos-every", "3"}, "--chaos-every needs --chaos"},
        {{"--chaos", "1", "--scenario", "s.txt"}, "--chaos and --scenario exclude each other"},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.error);
        const auto parsed = parse_sim_options(c.args);
        // Fatal, because error() is read next and there is none after a successful parse.
        ASSERT_FALSE(parsed.ok());
        EXPECT_NE(parsed.error().text.find(c.error), std::string::npos) << parsed.error().text;
    }
}

TEST(SimChaosDraws, TheSeedAndTheAttemptDecideEveryDraw) {
    ChaosControl a = control_with_seed(11);
    ChaosControl b = control_with_seed(11);
    ChaosControl other = control_with_seed(12);
    EXPECT_EQ(draws(a, 5, true, 50), draws(b, 5, true, 50));
    // Two different sequences may well agree on single faults; over 50 draws a full match by
    // chance is next to impossible.
    EXPECT_NE(draws(a, 5, true, 50), draws(a, 6, true, 50));
    EXPECT_NE(draws(a, 5, true, 50), draws(other, 5, true, 50));
}

TEST(SimChaosDraws, EachTransportGetsItsOwnKindsAndOpenConnectionsNoHandshakeFaults) {
    ChaosControl control = control_with_seed(1);
    const std::set<Fault> quic_only{Fault::truncate, Fault::stall_stream};
    for (const bool quic : {false, true}) {
        SCOPED_TRACE(quic ? "quic" : "ws");
        std::set<Fault> firsts, later;
        // Enough connections for each kind to turn up among the first draws, which the exact
        // counts below rely on.
        for (std::uint64_t conn = 0; conn < 400; ++conn) {
            const auto seq = draws(control, conn, quic, 6);
            firsts.insert(seq.front());
            // Starts at 1: entry 0 is the draw made before the connection opens, where a refusal
            // or a stalled handshake is still possible.
            for (std::size_t i = 1; i < seq.size(); ++i) {
                EXPECT_FALSE(handshake_fault(seq[i])) << fault_name(seq[i]);
                later.insert(seq[i]);
            }
        }
        // The first draw has two kinds more than the later ones, the handshake faults (12 against
        // 10, and 10 against 8), and QUIC has two more than ws, truncate and stall_stream. A new
        // kind of fault has to be added to these numbers.
        EXPECT_EQ(firsts.size(), quic ? 12u : 10u);
        EXPECT_EQ(later.size(), quic ? 10u : 8u);
        for (const Fault f : quic_only) EXPECT_EQ(firsts.count(f), quic ? 1u : 0u) << fault_name(f);
    }
}

TEST(SimChaosDraws, GapsAndSilencesFollowEvery) {
    ChaosControl control = control_with_seed(1);
    control.every = std::chrono::seconds(4);
    ChaosSession session(control, 0, false, "ws");
    for (int i = 0; i < 200; ++i) {
        // At a spacing of 4 seconds a gap lies between half and one and a half times that, 2 to 6
        // seconds, while a silence may last up to twice the spacing, 8 seconds.
        const auto gap = chaos_gap(session);
        EXPECT_GE(gap, std::chrono::seconds(2));
        EXPECT_LE(gap, std::chrono::seconds(6));
        const auto silence = chaos_silence(session);
        EXPECT_GE(silence, std::chrono::seconds(2));
        EXPECT_LE(silence, std::chrono::seconds(8));
    }
    // A silence stays under the QUIC idle timeout, whatever the spacing.
    control.every = std::chrono::seconds(100);
    // At a spacing of 100 seconds, half to twice would give 50 to 200 seconds; the cap of 20 has
    // to win.
    for (int i = 0; i < 50; ++i) EXPECT_LE(chaos_silence(session), std::chrono::seconds(20));
}

// Fields not named here keep their defaults, and a row made without `chg` has none at all, which
// the comparisons below make use of.
SymbolRow row(std::string sym, double last, std::optional<double> chg = std::nullopt) {
    SymbolRow r;
    r.sym = std::move(sym);
    r.last = last;
    r.chg = chg;
    return r;
}

TEST(SimChaosView, FollowsWhatACorrectClientApplies) {
    ClientView view;
    apply_to_view(view, Update{{row("AAA", 1.0, 2.0)}});
    EXPECT_FALSE(view.rows_known);  // rows from before this connection's snapshot are unknown
    // BBB appears twice on purpose, so three rows in the message make two in the view.
    apply_to_view(view, Snapshot{{row("BBB", 2.0, 1.0), row("CCC", 3.0), row("BBB", 4.0)}});
    EXPECT_TRUE(view.rows_known);
    ASSERT_EQ(view.rows.size(), 2u);  // the snapshot replaced AAA; the later BBB wins
    EXPECT_EQ(view.rows.at("BBB"), row("BBB", 4.0));
    // An update replaces the whole row: no field of the old one stays.
    apply_to_view(view, Update{{row("CCC", 5.0, -1.0), row("DDD", 6.0)}});
    EXPECT_EQ(view.rows.at("CCC"), row("CCC", 5.0, -1.0));
    apply_to_view(view, Update{{row("CCC", 7.0)}});
    // The new CCC carries no chg, so the -1.0 of the row before it must be gone.
    EXPECT_EQ(view.rows.at("CCC"), row("CCC", 7.0));
    // BBB from the snapshot was not named by either update and stays, beside CCC and DDD.
    EXPECT_EQ(view.rows.size(), 3u);
    apply_to_view(view, Ping{});
    EXPECT_EQ(view.rows.size(), 3u);
    AhRow ah;
    ah.sym = "EEE";
    apply_to_view(view, AfterHoursGainers{{ah}});
    EXPECT_TRUE(view.afterhours_known);
    // An empty list is still an answer: it clears the gainers instead of being ignored.
    apply_to_view(view, AfterHoursGainers{});
    EXPECT_TRUE(view.afterhours.empty());
    // The same holds for rows: an empty snapshot removes all three.
    apply_to_view(view, Snapshot{});
    EXPECT_TRUE(view.rows.empty());
}

// Each text gets its own decoder, so a refused one leaves nothing behind for the next.
bool decodes(std::string_view text) {
    FeedDecoder decoder;
    return decode_ws_message(decoder, text).ok();
}

TEST(SimChaosTexts, GarbageNeverDecodesAndPoisonedRowsStandOut) {
    const Market market = small_market();
    // One generator feeds all three kinds of text below; a draw added or removed early on changes
    // everything after it.
    std::mt19937_64 rng(5);
    std::set<std::string> kinds;
    for (int i = 0; i < 200; ++i) {
        const std::string text = garbage_text(market, rng);
        // Garbage has to be valid UTF-8, so that the decoder refuses it for its content and not
        // for its encoding. The spoiled text at the end covers the other case.
        EXPECT_TRUE(valid_utf8(text)) << text;
        EXPECT_FALSE(decodes(text)) << text;
        kinds.insert(text.substr(0, 12));
    }
    // Texts are told apart by their first 12 bytes; at least three beginnings must occur.
    EXPECT_GE(kinds.size(), 3u);

    const Update poisoned = poisoned_update(market, rng);
    ASSERT_EQ(poisoned.symbols.size(), 5u);
    // Each poisoned row names a symbol the market really has but gives it another price and a
    // large hodc, so a client that applied it would differ visibly from the market.
    for (const auto& r : poisoned.symbols) {
        const auto it =
            std::find_if(market.rows.begin(), market.rows.end(), [&](const SymbolRow& m) { return m.sym == r.sym; });
        // Fatal, because the iterator is dereferenced next.
        ASSERT_NE(it, market.rows.end());
        EXPECT_NE(r.last, it->last);
        EXPECT_GE(r.hodc, 1000u);
    }

    const std::string spoiled = not_utf8_text(market, rng);
    EXPECT_FALSE(valid_utf8(spoiled));
}

TEST(SimChaosTexts, APingPayloadFitsAFrameAndSaysWhatItDoes) {
    FeedDecoder decoder;
    const Market market = small_market();
    std::mt19937_64 rng(9);
    int updates = 0, others = 0;
    for (int i = 0; i < 300; ++i) {
        const FaultText payload = ping_payload(market, rng);
        // The payload limit of a WebSocket control frame.
        EXPECT_LE(payload.bytes.size(), 125u);
        if (payload.effect) {
            ++updates;
            auto decoded = decode_ws_message(decoder, payload.bytes);
            ASSERT_TRUE(decoded.ok()) << payload.bytes;
            EXPECT_EQ(*decoded, *payload.effect);
            // std::get throws if the effect is any message but an Update, which fails the test
            // too.
            const auto& rows = std::get<Update>(*payload.effect).symbols;
            // Fatal, because rows[0] is read next.
            ASSERT_EQ(rows.size(), 1u);
            EXPECT_FALSE(rows[0].chg.has_value());  // the row loses its optional figures on screen
        } else {
            ++others;
            // Not UTF-8, or a text that is no feed message: either way nothing is applied.
            EXPECT_TRUE(!valid_utf8(payload.bytes) || !decodes(payload.bytes)) << payload.bytes;
        }
    }
    // Loose bounds, a tenth of the 300 draws each: both sorts must come up often, without fixing
    // their ratio.
    EXPECT_GT(updates, 30);
    EXPECT_GT(others, 30);
}

TEST(SimChaosTexts, AReplacingSnapshotLeavesSomeSymbolsOut) {
    const Market market = small_market(1000);
    std::mt19937_64 rng(2);
    for (int i = 0; i < 20; ++i) {
        const Snapshot snapshot = replacement_snapshot(market, rng);
        // Of 1000 symbols, between 51 and 399 are left out: enough to notice, while most of the
        // table stays.
        EXPECT_GT(snapshot.symbols.size(), 600u);
        EXPECT_LT(snapshot.symbols.size(), 950u);
        // Whole rows are compared, so the symbols that remain must carry the market's figures
        // unchanged.
        for (const auto& r : snapshot.symbols)
            EXPECT_NE(std::find(market.rows.begin(), market.rows.end(), r), market.rows.end());
    }
}

// Collects what a control prints, so the tests can tell when a line came out as well as what it
// said.
struct Printed {
    std::vector<std::string> lines;
};

ChaosControl printing_control(Printed& printed) {
    ChaosControl control = control_with_seed(1);
    // Captures `printed` by reference: it must be declared before the control and outlive it.
    control.print = [&printed](const std::string& line) { printed.lines.push_back(line); };
    return control;
}

TEST(SimChaosControl, CalmEndsStalledHandshakesAndHeldStreamsOnly) {
    Printed printed;
    ChaosControl control = printing_control(printed);
    // Counts the calls of end_now by connection. A session that was not ended has no entry, so
    // comparing the whole map also proves that 0 and 3 were left alone.
    std::map<std::uint64_t, int> ended;
    auto make = [&](std::uint64_t conn) {
        // On the heap, so the session keeps its address when it is returned; the control reaches
        // it later to call end_now.
        auto s = std::make_unique<ChaosSession>(control, conn, true, "quic");
        // `conn` is copied because the parameter is gone by the time the callback runs; `ended`
        // outlives the sessions and is captured by reference.
        s->end_now = [&ended, conn] { ended[conn] += 1; };
        return s;
    };
    auto clean = make(0);
    auto stalled = make(1);
    stalled->handshake_stalled = true;
    auto held = make(2);
    // Held until a moment in the future, so the stream is still stalled when the calm comes.
    held->held_until = ChaosClock::now() + std::chrono::seconds(30);
    auto released = make(3);
    // The hold has already run out, so this one counts as released and is not ended.
    released->held_until = ChaosClock::now() - std::chrono::seconds(1);
    chaos_calm(control);
    EXPECT_TRUE(control.calm);
    EXPECT_EQ(ended, (std::map<std::uint64_t, int>{{1, 1}, {2, 1}}));
    chaos_calm(control);  // once only
    EXPECT_EQ(ended, (std::map<std::uint64_t, int>{{1, 1}, {2, 1}}));
    // After the calm an attempt never draws a refusal or a stall.
    for (std::uint64_t conn = 10; conn < 200; ++conn)
        EXPECT_FALSE(handshake_fault(chaos_attempt(control, conn, "ws", "peer")->first));
}

TEST(SimChaosControl, FreezePrintsTheNewestOpenConnectionOnceItSettles) {
    Printed printed;
    ChaosControl control = printing_control(printed);
    auto older = std::make_unique<ChaosSession>(control, 4, false, "ws");
    auto newer = std::make_unique<ChaosSession>(control, 5, false, "wss");
    auto handshaking = std::make_unique<ChaosSession>(control, 6, false, "ws");  // not open: not the client's feed
    // The order of opening decides which connection is the newest, and one that never opened does
    // not count, even with a higher number.
    chaos_opened(*older);
    chaos_opened(*newer);
    // The rows are given out of symbol order, to show that the printed state sorts them.
    chaos_delivered(*newer, Snapshot{{row("ZZ", 2.5, -1.0), row("AB", 1.0)}});
    // Empty, yet it counts as the second message and makes the gainers known.
    chaos_delivered(*newer, AfterHoursGainers{});
    // Only asks for the state; the line is printed when the newest open connection reports itself
    // settled.
    chaos_freeze(control);
    EXPECT_TRUE(printed.lines.empty());  // nothing until the connection has finished its message
    // The older connection settles first and must not set off the print.
    chaos_settled(*older);
    EXPECT_TRUE(printed.lines.empty());
    chaos_settled(*newer);
    ASSERT_EQ(printed.lines.size(), 1u);
    const auto state = nlohmann::json::parse(printed.lines[0])["state"];
    EXPECT_EQ(state["conn"], 5);
    EXPECT_EQ(state["transport"], "wss");
    EXPECT_EQ(state["messages"], 2);
    EXPECT_EQ(state["rows_known"], true);
    EXPECT_EQ(state["afterhours_known"], true);
    ASSERT_EQ(state["symbols"].size(), 2u);
    EXPECT_EQ(state["symbols"][0]["sym"], "AB");  // in symbol order
    EXPECT_EQ(state["symbols"][1]["chg"], -1.0);
    // A request is answered once; settling again prints nothing more.
    chaos_settled(*newer);
    EXPECT_EQ(printed.lines.size(), 1u);

    // With no open connection the freeze says so at once.
    Printed none;
    ChaosControl empty = printing_control(none);
    // There is no session to wait for, so the line comes out within this call, with a null
    // connection.
    chaos_freeze(empty);
    ASSERT_EQ(none.lines.size(), 1u);
    EXPECT_TRUE(nlohmann::json::parse(none.lines[0])["state"]["conn"].is_null());
}

TEST(SimChaosControl, TheMarketGoesOnFromTheNewestConnection) {
    ChaosControl control = control_with_seed(1);
    // A copy, since control.market itself is replaced further down.
    const Market start = control.market;
    Market moved = start;
    // One step ahead of the start, so the rows tell which market the control holds.
    step_market(moved);
    auto older = std::make_unique<ChaosSession>(control, 0, false, "ws");
    auto newer = std::make_unique<ChaosSession>(control, 1, false, "ws");
    chaos_opened(*older);
    chaos_opened(*newer);
    chaos_keep_market(*older, moved);  // a newer connection is open: the older one does not decide
    EXPECT_EQ(control.market.rows, start.rows);
    chaos_keep_market(*newer, moved);
    EXPECT_EQ(control.market.rows, moved.rows);
}

// A large market under chaos reaches the client whole on every transport: the chaos
// player opens it in the same parts as the plain mode, none over QUIC's limit (one
// text of 100,000 rows would be about ten times that limit, and the client drops it).
struct LargeMarketCase {
    const char* name;
    bool quic;
};

class SimChaosLargeMarket : public ::testing::TestWithParam<LargeMarketCase> {};

// A seed whose first attempt on this transport opens the feed (no refusal or stall).
std::uint64_t seed_that_opens(bool quic) {
    // Has no upper bound and ends at the first seed whose draw for connection 0 is no handshake
    // fault. The answer fits the real simulator only as long as it numbers its first connection 0
    // and the first draw does not depend on the size of the market, which is 200 symbols here and
    // 100,000 there.
    for (std::uint64_t seed = 1;; ++seed) {
        ChaosControl control = control_with_seed(seed);
        if (!handshake_fault(ChaosSession(control, 0, quic, quic ? "quic" : "wss").first)) return seed;
    }
}

std::size_t rows_of(const AppHandle& app) {
    // The client's threads fill the same table while the test polls it.
    const std::lock_guard lock(app->mutex);
    return app->app.rows_by_symbol.size();
}

TEST_P(SimChaosLargeMarket, EveryRowArrives) {
    constexpr std::size_t symbols = 100'000;
    const bool quic = GetParam().quic;
    quic_test::TestPki pki;
    const auto leaf = pki.leaf("sim", "IP:127.0.0.1");
    // Faults half an hour apart at the soonest: the test sees the chaos player's market only.
    auto sim = testing::start_sim({"--chaos", std::to_string(seed_that_opens(quic)), "--chaos-every", "3600", "--symbols",
                                   std::to_string(symbols), "--cert", leaf.cert, "--key", leaf.key, "--quic-port", "0"});
    ASSERT_TRUE(sim.ok()) << sim.error().text;
    const auto& process = **sim;

    // The two branches differ in how the client is run; both poll the number of rows, which equals
    // the number of symbols only once each symbol has arrived.
    if (quic) {
        quic_test::IoThreads client(2);
        auto app = make_app_handle(50);
        // Detached, so nothing waits for the loop or sees its result: its progress shows only
        // through `app`.
        boost::asio::co_spawn(boost::asio::make_strand(client.io()),
                              quic_consumer_loop(process.quic_url(), "", app, QuicClientOptions{pki.ca_file()}),
                              boost::asio::detached);
        EXPECT_TRUE(testing::eventually([&] { return rows_of(app) == symbols; }, std::chrono::seconds(120)))
            << rows_of(app) << " rows";
    } else {
        WsClientOptions options;
        options.ca_file = pki.ca_file();
        // Runs the wss client for as long as this object lives, so it has to stay in scope during
        // the poll.
        testing::ClientRunner client(process.url(), options);
        EXPECT_TRUE(testing::eventually([&] { return client.row_count() == symbols; }, std::chrono::seconds(120)))
            << client.row_count() << " rows";
    }
}

INSTANTIATE_TEST_SUITE_P(Transports, SimChaosLargeMarket,
                         ::testing::Values(LargeMarketCase{"Quic", true}, LargeMarketCase{"Wss", false}),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

}  // namespace
}  // namespace vornel::sim
