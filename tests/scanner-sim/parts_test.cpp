// The simulator's own parts: scenario files, the key check, the market, its options.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <variant>
#include <vector>

#include "auth.hpp"
#include "feed/decode.hpp"
#include "feed_server/encode.hpp"
#include "market.hpp"
#include "market_feed.hpp"
#include "scenario.hpp"
#include "sim_options.hpp"

namespace vornel::sim {
namespace {

// Runs one script through the parser and compares every section in full. Comment lines and blank
// lines add no action, and the carriage return after "wait 250" is dropped. The -hex forms have no
// kind of their own: they give the same kind as the plain form with the bytes already decoded, and
// spaces between the hex digits are optional, as "c3 28 FF" and "00ff" show.
TEST(SimScenario, ParsesSectionsAndActions) {
    const auto parsed = parse_scenario(
        "# first connection\n"
        "refuse 401\n"
        "next\n"
        "text {\"type\":\"ping\"}\n"
        "binary ab c\n"
        "binary-hex c3 28 FF\n"
        "ping hello\n"
        "ping-hex 00ff\n"
        "oversize 67108865\n"
        "bigframe 16777217\n"
        "garbage\n"
        "garbage-hex 88 00\n"
        "wait 250\r\n"
        "\n"
        "snapshot\n"
        "update\n"
        "afterhours\n"
        "close 4001 going away\n"
        "next\n"
        "stall\n"
        "next\n"
        "deaf\n"
        "next\n"
        "close\n"
        "next\n"
        "drop\n"
        "silent\n"
        "market\n"
        "text\n");
    ASSERT_TRUE(parsed.ok()) << parsed.error().text;
    const auto& s = parsed->sections;
    // Five "next" lines separate six sections. This is an ASSERT because the checks below index up
    // to s[5].
    ASSERT_EQ(s.size(), 6u);
    EXPECT_EQ(s[0], (Section{{ActionKind::refuse, "", 401}}));
    // An action holds its kind, its bytes and its number, with an empty string or 0 where the line
    // gives none. "close 4001 going away" fills both: the first word is the code and the rest,
    // inner space included, is the reason.
    EXPECT_EQ(s[1], (Section{
                        {ActionKind::text, "{\"type\":\"ping\"}", 0},
                        {ActionKind::binary, "ab c", 0},
                        {ActionKind::binary, std::string("\xc3\x28\xff"), 0},
                        {ActionKind::ping, "hello", 0},
                        {ActionKind::ping, std::string("\x00\xff", 2), 0},
                        {ActionKind::oversize, "", 67108865},
                        {ActionKind::bigframe, "", 16777217},
                        {ActionKind::garbage, "", 0},
                        {ActionKind::garbage, std::string("\x88\x00", 2), 0},
                        {ActionKind::wait, "", 250},
                        {ActionKind::snapshot, "", 0},
                        {ActionKind::update, "", 0},
                        {ActionKind::afterhours, "", 0},
                        {ActionKind::close, "going away", 4001},
                    }));
    EXPECT_EQ(s[2], (Section{{ActionKind::stall, "", 0}}));
    EXPECT_EQ(s[3], (Section{{ActionKind::deaf, "", 0}}));
    // A bare close takes 1000, the WebSocket code for a normal closure.
    EXPECT_EQ(s[4], (Section{{ActionKind::close, "", 1000}}));
    // The parser accepts actions after drop and silent, and a "text" line without an argument is a
    // valid empty message, unlike "wait", which needs one.
    EXPECT_EQ(s[5], (Section{{ActionKind::drop, "", 0},
                             {ActionKind::silent, "", 0},
                             {ActionKind::market, "", 0},
                             {ActionKind::text, "", 0}}));
    // Connections past the last section play the last section again.
    EXPECT_EQ(&section_for(*parsed, 5), &s[5]);
    EXPECT_EQ(&section_for(*parsed, 99), &s[5]);
    EXPECT_EQ(&section_for(*parsed, 1), &s[1]);
}

// A default-constructed Scenario has no sections to pick from, so section_for must supply a
// one-action market section for any connection number.
TEST(SimScenario, WithoutScenarioEveryConnectionStreamsTheMarket) {
    const Scenario none;
    EXPECT_EQ(section_for(none, 0), (Section{{ActionKind::market, "", 0}}));
    EXPECT_EQ(section_for(none, 7), (Section{{ActionKind::market, "", 0}}));
}

TEST(SimScenario, RefusesBadLinesNamingTheLine) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"jump\n", "scenario line 1: unknown action 'jump'"},
        {"text a\nrefuse 401\n", "scenario line 2: 'refuse' must be the first action of a connection"},
        {"wait 1\ndeaf\n", "scenario line 2: 'deaf' must be the first action of a connection"},
        {"wait\n", "scenario line 1: 'wait' needs an argument"},
        {"wait soon\n", "scenario line 1: 'soon' is not a number"},
        {"wait -1\n", "scenario line 1: '-1' is not a number"},
        {"refuse 101\n", "scenario line 1: 101 is out of range 200..599"},
        {"refuse 99\n", "scenario line 1: 99 is out of range 200..599"},
        {"garbage now\n", "scenario line 1: 'garbage' takes no argument"},
        {"binary-hex abc\n", "scenario line 1: odd number of hex digits"},
        {"binary-hex zz\n", "scenario line 1: 'z' is not a hex digit"},
        {"close 999\n", "scenario line 1: 999 is out of range 1000..4999"},
        {"# c\n\nnext x\n", "scenario line 3: 'next' takes no argument"},
        {"oversize 0\n", "scenario line 1: 0 is out of range 1..4294967296"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = parse_scenario(c.text);
        ASSERT_FALSE(parsed.ok());
        EXPECT_EQ(parsed.error().text, c.error);
    }
    // A WebSocket control frame carries at most 125 bytes, so a ping of 125 parses and one of 126
    // is refused. Neither string ends in a newline, so the last line counts without one.
    const std::string long_ping = "ping " + std::string(126, 'p');
    EXPECT_FALSE(parse_scenario(long_ping).ok());
    EXPECT_TRUE(parse_scenario("ping " + std::string(125, 'p')).ok());
}

TEST(SimAuth, KeyFromTheRequestTarget) {
    // Percent escapes are decoded in the parameter's name as well as its value, so api%5Fkey
    // matches api_key. A plus sign stays a plus and does not become a space, and when the
    // parameter is repeated the first one wins.
    const struct {
        const char* target;
        // An empty string means that the parameter is there without a value, nullopt that it is
        // absent. request_authorized depends on the difference when the configured key is empty.
        std::optional<std::string> key;
    } cases[] = {
        {"/api/ws/scanner?api_key=abc", "abc"},
        {"/api/ws/scanner?x=1&api_key=a%20b%26c%3D%23", "a b&c=#"},
        {"/api/ws/scanner?api_key=a+b", "a+b"},
        {"/api/ws/scanner?api_key=%C3%BC", "\xc3\xbc"},
        {"/api/ws/scanner?api_key=", ""},
        {"/api/ws/scanner?api_key", ""},
        {"/api/ws/scanner?api_key=first&api_key=second", "first"},
        {"/api/ws/scanner?api%5Fkey=decoded", "decoded"},
        {"/api/ws/scanner", std::nullopt},
        {"/api/ws/scanner?apikey=x", std::nullopt},
        {"not a target", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(request_api_key(c.target), c.key);
    }
}

// The comparison is made on the decoded key and covers its whole length: a prefix, an extra
// character or a change of case is refused. The configured key contains a space, & , = and #,
// which have to be escaped in the target to arrive intact.
TEST(SimAuth, OnlyTheConfiguredKeyPasses) {
    const std::optional<std::string> key = "s3cret &=#";
    EXPECT_TRUE(request_authorized(key, "/api/ws/scanner?api_key=s3cret%20%26%3D%23"));
    EXPECT_FALSE(request_authorized(key, "/api/ws/scanner?api_key=s3cret"));
    EXPECT_FALSE(request_authorized(key, "/api/ws/scanner?api_key=s3cret%20%26%3D%23x"));
    EXPECT_FALSE(request_authorized(key, "/api/ws/scanner?api_key=S3CRET%20%26%3D%23"));
    EXPECT_FALSE(request_authorized(key, "/api/ws/scanner"));
    EXPECT_FALSE(request_authorized(key, "/api/ws/scanner?api_key="));
    // An empty configured key still needs the parameter.
    EXPECT_TRUE(request_authorized(std::string{}, "/p?api_key="));
    EXPECT_FALSE(request_authorized(std::string{}, "/p"));
    // No key configured: everything passes.
    EXPECT_TRUE(request_authorized(std::nullopt, "/p"));
    EXPECT_TRUE(api_keys_equal("abc", "abc"));
    EXPECT_FALSE(api_keys_equal("abc", "abd"));
    // Keys of different lengths are unequal even when one starts with the other.
    EXPECT_FALSE(api_keys_equal("abc", "abcd"));
}

// Reproducible runs rest on this: the seed fixes both the first rows and the later moves.
// Comparing the returned indices and then the rows shows that the two markets picked the same rows
// and also changed them in the same way.
TEST(SimMarket, SameSeedSameMarket) {
    MarketConfig config;
    config.symbols = 500;
    config.seed = 42;
    Market a = make_market(config);
    Market b = make_market(config);
    EXPECT_EQ(a.rows, b.rows);
    EXPECT_EQ(step_market(a), step_market(b));
    EXPECT_EQ(a.rows, b.rows);
    config.seed = 43;
    EXPECT_NE(make_market(config).rows, a.rows);
}

// Checks properties that hold for the generated rows rather than fixed values, so the generator
// may change its numbers as long as the rows stay plausible.
TEST(SimMarket, RowsLookLikeAMarket) {
    MarketConfig config;
    config.symbols = 5000;
    const Market market = make_market(config);
    ASSERT_EQ(market.rows.size(), 5000u);
    std::set<std::string> symbols, sectors;
    // Each counter grows by adding a bool, 1 when the value is missing. no_rvol and penny are
    // counted among priced rows only, the others except unpriced over all rows.
    std::size_t unpriced = 0, no_name = 0, no_sector = 0, no_rvol = 0, no_float = 0, no_mcap = 0, penny = 0;
    for (const SymbolRow& row : market.rows) {
        SCOPED_TRACE(row.sym);
        symbols.emplace(row.sym);
        ASSERT_FALSE(row.sym.empty());
        ASSERT_LE(row.sym.size(), 5u);
        ASSERT_TRUE(std::all_of(row.sym.begin(), row.sym.end(), [](char c) { return c >= 'A' && c <= 'Z'; }));
        if (row.sector) sectors.emplace(*row.sector);
        no_name += !row.name;
        no_sector += !row.sector;
        no_float += !row.float_;
        no_mcap += !row.mcap;
        // A last of 0 marks a symbol without a price: it must have no change and no volume. The
        // continue keeps it away from the checks below, which ask for a positive price and volume.
        if (row.last == 0.0) {
            unpriced += 1;
            EXPECT_FALSE(row.chg.has_value());
            EXPECT_EQ(row.vol, 0);
            continue;
        }
        no_rvol += !row.rvol;
        penny += row.last < 1.0;
        EXPECT_GT(row.last, 0.0);
        EXPECT_GE(row.hod, row.last);
        EXPECT_GT(row.vol, 0);
        EXPECT_GT(row.tc, 0);
        // tc may not exceed vol, so a change to the generator has to keep the two in step.
        EXPECT_LE(row.tc, row.vol);
        EXPECT_GT(row.dvol, 0.0);
        EXPECT_GE(row.vpm, 0);
        ASSERT_TRUE(row.chg.has_value());
        ASSERT_TRUE(row.gap.has_value());
    }
    EXPECT_EQ(symbols.size(), 5000u) << "symbols are unique";
    EXPECT_GE(sectors.size(), 10u);
    // A few of each kind of absent or unusual value, but not many.
    for (const std::size_t count : {unpriced, no_name, no_sector, no_rvol, no_float, no_mcap, penny}) {
        EXPECT_GT(count, 0u);
        // For 5000 rows this caps each kind at just under 30 percent, while the check above makes
        // sure that each kind occurs at all.
        EXPECT_LT(count, 1500u);
    }
}

// Steps one market 50 times and compares each row with its copy from before the tick, both the
// rows reported as changed and the rest.
TEST(SimMarket, TicksMoveChangedRowsConsistently) {
    MarketConfig config;
    config.symbols = 1000;
    config.batch_rows = 100;
    Market market = make_market(config);
    const auto before = market.rows;
    std::size_t moved = 0;
    for (int tick = 0; tick < 50; ++tick) {
        const auto old = market.rows;
        const auto changed = step_market(market);
        ASSERT_LE(changed.size(), 100u);
        ASSERT_TRUE(std::is_sorted(changed.begin(), changed.end()));
        // is_sorted accepts equal neighbours, so this second check is what rules out an index
        // reported twice. Together they mean strictly ascending indices, and so at most one entry
        // per row in an update.
        ASSERT_EQ(std::adjacent_find(changed.begin(), changed.end()), changed.end());
        std::set<std::size_t> in(changed.begin(), changed.end());
        for (std::size_t i = 0; i < market.rows.size(); ++i) {
            const SymbolRow& now = market.rows[i];
            const SymbolRow& was = old[i];
            // The returned indices are the only word of what moved: an update built from them
            // would leave a client with an old row if a change went unreported.
            if (!in.count(i)) {
                ASSERT_EQ(now, was) << "a row not reported as changed stays the same";
                continue;
            }
            moved += 1;
            ASSERT_EQ(now.sym, was.sym);
            ASSERT_GE(now.vol, was.vol);
            ASSERT_GE(now.tc, was.tc);
            ASSERT_GE(now.dvol, was.dvol);
            ASSERT_GE(now.hodc, was.hodc);
            ASSERT_GE(now.hod, now.last);
            // The high may not fall once a row has a price. A row that was unpriced before the
            // tick is exempt and only has to keep hod at or above last.
            if (was.last > 0.0) {
                ASSERT_GE(now.hod, was.hod);
            }
        }
    }
    // At most 100 rows times 50 ticks can move, 5000 in all. More than 1000 requires an average
    // above 20 a tick, so the checks on moved rows cannot pass by having almost nothing to check.
    EXPECT_GT(moved, 1000u);
    EXPECT_NE(market.rows, before);
}

TEST(SimMarket, UpdatesCarryTheChangedRowsAndFeedTextsDecode) {
    MarketConfig config;
    config.symbols = 300;
    // The plan's second value is the after-hours period and the third the ping period, both in
    // ticks: with 3 and 2, the ping comes on tick 2 and the list on tick 3.
    MarketFeed feed{make_market(config), FeedPlan{10.0, 3, 2}, 0};
    const auto opening = opening_texts(feed);
    ASSERT_EQ(opening.size(), 2u);
    EXPECT_EQ(opening[0].rows, 300u);
    EXPECT_TRUE(opening[0].text.starts_with("{\"type\":\"snapshot\""));
    EXPECT_TRUE(opening[1].text.starts_with("{\"type\":\"afterhours\""));
    // Tick 1: update; tick 2: update and ping; tick 3: update and after-hours list.
    const auto t1 = tick_texts(feed), t2 = tick_texts(feed), t3 = tick_texts(feed);
    // Each call to tick_texts advances the feed, so t1, t2 and t3 are three successive ticks. The
    // update comes first in each, with the ping or the list after it.
    ASSERT_EQ(t1.size(), 1u);
    ASSERT_EQ(t2.size(), 2u);
    ASSERT_EQ(t3.size(), 2u);
    EXPECT_EQ(t1[0].rows, rows_per_tick(config));
    EXPECT_EQ(t2[1].text, "{\"type\":\"ping\"}");
    EXPECT_TRUE(t3[1].text.starts_with("{\"type\":\"afterhours\""));

    Market market = make_market(config);
    const auto changed = step_market(market);
    // market_update takes the rows from the market as it stands now, so it belongs between this
    // step and the next one. The symbols follow the order of the indices in `changed`.
    const Update update = market_update(market, changed);
    ASSERT_EQ(update.symbols.size(), changed.size());
    for (std::size_t i = 0; i < changed.size(); ++i) EXPECT_EQ(update.symbols[i], market.rows[changed[i]]);
    // The 20 is an upper bound on the list, not a promised length. The order is by falling chg,
    // and equal values may stand next to each other.
    const auto ah = market_afterhours(market, 20);
    EXPECT_LE(ah.symbols.size(), 20u);
    EXPECT_FALSE(ah.symbols.empty());
    EXPECT_TRUE(
        std::is_sorted(ah.symbols.begin(), ah.symbols.end(), [](const AhRow& a, const AhRow& b) { return a.chg > b.chg; }));
}

// The rows of feed texts that must each be within `limit` bytes and decode, the first as
// a message of type First, the others as updates, each carrying the rows it counts.
template <class First>
std::vector<SymbolRow> rows_of_texts(const std::vector<FeedText>& texts, std::size_t limit) {
    std::vector<SymbolRow> rows;
    FeedDecoder decoder;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_LE(texts[i].text.size(), limit);
        const Result<WsMessage> decoded = decode_ws_message(decoder, texts[i].text);
        // Failures are recorded with ADD_FAILURE and EXPECT, because GoogleTest's ASSERT macros
        // return without a value and cannot be used in a function that returns one. A text that
        // fails adds no rows, so the caller's comparison of rows fails as well.
        if (!decoded) {
            ADD_FAILURE() << decoded.error().text;
            continue;
        }
        const std::vector<SymbolRow>* symbols = nullptr;
        // The expected type depends on the position: First at index 0 and Update after it. A
        // message of any other type leaves the pointer null and is reported below.
        if (i == 0 && std::holds_alternative<First>(*decoded)) symbols = &std::get<First>(*decoded).symbols;
        if (i > 0 && std::holds_alternative<Update>(*decoded)) symbols = &std::get<Update>(*decoded).symbols;
        if (symbols == nullptr) {
            ADD_FAILURE() << "a text of the wrong type: " << texts[i].text.substr(0, 30);
            continue;
        }
        EXPECT_EQ(symbols->size(), texts[i].rows);
        // Appending in the order of the texts lets the caller compare the result with the source
        // rows directly, which catches rows that were lost, repeated or moved.
        rows.insert(rows.end(), symbols->begin(), symbols->end());
    }
    return rows;
}

// A market too large for one message reaches the client as a snapshot of its first rows
// and updates that add the rest, each text within the limit; a small one as one snapshot.
TEST(SimMarket, LargeMarketOpensInTextsWithinTheLimit) {
    MarketConfig config;
    config.symbols = 300;
    const Market market = make_market(config);

    // Without an explicit limit 300 rows fit into one text, which must equal the directly encoded
    // snapshot byte for byte.
    const auto whole = market_texts(market);
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_EQ(whole[0].text, encode_ws_message(market_snapshot(market)));
    EXPECT_EQ(whole[0].rows, 300u);

    constexpr std::size_t limit = 4000;
    const auto parts = market_texts(market, limit);
    ASSERT_GT(parts.size(), 10u);
    // Equality after decoding also shows that every number and optional field survives the trip
    // through JSON unchanged.
    EXPECT_EQ(rows_of_texts<Snapshot>(parts, limit), market.rows);

    // A row longer than the limit still goes, alone.
    const auto tiny = market_texts(market, 10);
    // Ten bytes are fewer than the opening {"type":"snapshot" alone needs, so no row can fit. The
    // result must still be finite and complete: 300 rows in 300 texts.
    EXPECT_EQ(tiny.size(), 300u);
}

// The update of a tick too large for one message goes as several updates within the
// limit that carry the changed rows in order; a small one is exactly the encoded update.
TEST(SimMarket, LargeTickGoesAsUpdatesWithinTheLimit) {
    MarketConfig config;
    config.symbols = 5000;  // 100 changed rows a tick
    // Zero for both periods turns the after-hours list and the ping off, so whatever a tick
    // returns here belongs to the update.
    const FeedPlan no_extras{10.0, 0, 0};
    // Three markets from one config start out equal, and each is stepped exactly once below. That
    // is what makes their results comparable; a further tick on one of them would break the match.
    MarketFeed whole{make_market(config), no_extras, 0};
    MarketFeed split{make_market(config), no_extras, 0};
    Market model = make_market(config);

    const auto one = tick_texts(whole);
    const Update update = market_update(model, step_market(model));
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].text, encode_ws_message(update));
    EXPECT_EQ(one[0].rows, update.symbols.size());

    constexpr std::size_t limit = 4000;
    const auto parts = tick_texts(split, limit);
    ASSERT_GT(parts.size(), 2u);
    // Taking Update as the first type means that no part of a tick may be a snapshot.
    EXPECT_EQ(rows_of_texts<Update>(parts, limit), update.symbols);
}

// The chaos player's parts are the plain mode's texts, each with the message it carries:
// the same split of a large market and a large tick, the same moves of the market.
TEST(SimMarket, PartsAreTheTextsWithTheirMessages) {
    MarketConfig config;
    config.symbols = 20'000;  // an opening of several texts, 400 changed rows a tick
    const FeedPlan plan{10.0, 2, 3};
    // One feed is driven through the text functions and the other through the part functions. Each
    // call moves only its own feed, so both must get the same calls in the same order.
    MarketFeed texts_feed{make_market(config), plan, 0};
    MarketFeed parts_feed{make_market(config), plan, 0};
    // Holds each part to two things: its text equals the plain mode's, and its message encodes to
    // that same text. The second would catch a part whose message no longer describes the bytes
    // sent with it.
    const auto same = [](const std::vector<FeedText>& texts, const std::vector<FeedPart>& parts) {
        ASSERT_EQ(parts.size(), texts.size());
        for (std::size_t i = 0; i < parts.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(parts[i].text.text, texts[i].text);
            EXPECT_EQ(parts[i].text.rows, texts[i].rows);
            EXPECT_EQ(encode_ws_message(parts[i].message), texts[i].text);
        }
    };
    const auto opening = opening_parts(parts_feed);
    ASSERT_GT(opening.size(), 3u);
    EXPECT_TRUE(std::holds_alternative<Snapshot>(opening.front().message));
    same(opening_texts(texts_feed), opening);
    // With periods of 2 and 3, six ticks cover an update alone (1 and 5), with the list (2 and 4),
    // with the ping (3), and with both on tick 6, where their order has to agree too.
    for (int tick = 1; tick <= 6; ++tick) {
        SCOPED_TRACE(tick);
        same(tick_texts(texts_feed), tick_parts(parts_feed));
    }
    EXPECT_EQ(parts_feed.market.rows, texts_feed.market.rows);

    // A replacing snapshot of a large market: a snapshot of its first rows, then updates.
    std::vector<FeedText> replacing;
    // These parts are built from the rows alone, after the six ticks, so they must reproduce the
    // market as it has moved and not as it opened.
    for (const auto& part : snapshot_parts(parts_feed.market.rows)) replacing.push_back(part.text);
    EXPECT_GT(replacing.size(), 3u);
    EXPECT_EQ(rows_of_texts<Snapshot>(replacing, kMaxMarketTextBytes), parts_feed.market.rows);
}

// Covers the ends of the size range: one symbol still changes one row a tick, a request for 0
// symbols still makes one row, and a batch of 200000 is cut to the 100000 rows that exist.
TEST(SimMarket, SizeLimits) {
    MarketConfig config;
    config.symbols = 1;
    EXPECT_EQ(make_market(config).rows.size(), 1u);
    EXPECT_EQ(rows_per_tick(config), 1u);
    config.symbols = 0;
    EXPECT_EQ(make_market(config).rows.size(), 1u);
    config.symbols = 100'000;
    config.batch_rows = 200'000;
    EXPECT_EQ(rows_per_tick(config), 100'000u);
    EXPECT_EQ(make_market(config).rows.size(), 100'000u);
}

TEST(SimOptions, ParsesAndRefuses) {
    // The views point at string literals, which outlive the call, so the test need not keep the
    // arguments alive.
    auto parse = [](std::vector<std::string_view> args) { return parse_sim_options(args); };
    const auto defaults = parse({});
    ASSERT_TRUE(defaults.ok());
    EXPECT_EQ(defaults->host, "127.0.0.1");
    EXPECT_EQ(defaults->port, 8080);
    EXPECT_EQ(defaults->market.symbols, 5000u);
    EXPECT_EQ(defaults->plan.rate, 10.0);
    EXPECT_FALSE(defaults->api_key.has_value());

    // Uses both spellings, --port=0 and --symbols 1000000, and values at the edge of what is
    // accepted: port 0, rate 0 and the largest symbol count, one below a refused value in the list
    // that follows.
    const auto set = parse({"--port=0", "--symbols", "1000000", "--rate", "0", "--batch", "7", "--api-key=", "--seed", "9",
                            "--host", "::1", "--cert", "c.pem", "--key", "k.pem", "--quic-port", "4433"});
    ASSERT_TRUE(set.ok()) << set.error().text;
    EXPECT_EQ(set->port, 0);
    EXPECT_EQ(set->market.symbols, 1000000u);
    EXPECT_EQ(set->plan.rate, 0.0);
    EXPECT_EQ(set->market.batch_rows, 7u);
    // "--api-key=" sets an empty key, which is not the same as setting none: an empty key still
    // demands the parameter from clients, while no key lets everyone in.
    EXPECT_EQ(set->api_key, std::string{});
    EXPECT_EQ(set->market.seed, 9u);
    EXPECT_EQ(set->quic_port, 4433);

    // Besides malformed and out-of-range values, these rows pin rules between options: --cert
    // needs its --key, --quic-port 1 is refused when given alone, and an option may not be
    // repeated even if each value is valid.
    const std::vector<std::vector<std::string_view>> bad = {
        {"--bogus"},
        {"--port", "65536"},
        {"--port", "-1"},
        {"--symbols", "0"},
        {"--symbols", "1000001"},
        {"--rate", "fast"},
        {"--rate", "-1"},
        {"--rate", "nan"},
        {"--port"},
        {"stray"},
        {"--cert", "c.pem"},
        {"--quic-port", "1"},
        {"--path", "x"},
        {"--port", "1", "--port", "2"},
    };
    for (const auto& args : bad) {
        SCOPED_TRACE(args.front());
        EXPECT_FALSE(parse(args).ok());
    }
}

}  // namespace
}  // namespace vornel::sim
