#include "state/apply.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "feed/apply_ws_message.hpp"
#include "feed_server/encode.hpp"

namespace vornel {
namespace {

SymbolRow row(const std::string& sym, std::int64_t vol) {
    SymbolRow r;
    r.sym = sym;
    r.last = 10;
    r.vol = vol;
    r.hod = 11;
    r.hodc = 1;
    r.dvol = 100;
    r.tc = 5;
    r.vpm = 6;
    return r;
}

AhRow ah_row(const std::string& sym, std::int64_t vol) {
    return AhRow{.sym = sym, .name = std::nullopt, .last = 2, .prev = 1, .chg = 100, .vol = vol, .dvol = 2};
}

// A table holding `rows`, stored in order.
RowTable table_of(const std::vector<SymbolRow>& rows) {
    RowTable table;
    for (const SymbolRow& r : rows) table.store(r);
    return table;
}

// The rows as an ordered map, for comparison.
std::map<std::string, SymbolRow> rows_of(const App& app) { return {app.rows_by_symbol.begin(), app.rows_by_symbol.end()}; }

void expect_same_state(const App& actual, const App& expected) {
    EXPECT_EQ(rows_of(actual), rows_of(expected));
    for (const auto& [key, stored] : actual.rows_by_symbol) EXPECT_EQ(key, stored.sym);
    EXPECT_EQ(actual.ah_rows, expected.ah_rows);
    EXPECT_EQ(actual.search_query, expected.search_query);
    EXPECT_EQ(actual.tab, expected.tab);
    EXPECT_EQ(actual.scroll, expected.scroll);
    EXPECT_EQ(actual.max_rows, expected.max_rows);
    EXPECT_EQ(actual.connected, expected.connected);
    EXPECT_EQ(actual.search_mode, expected.search_mode);
}

// A state whose view fields are all off their initial values, to show that
// messages leave them alone.
void fill(App& app) {
    for (const char* sym : {"A", "B", "C"}) app.rows_by_symbol.store(row(sym, 1));
    SymbolRow b_with_rvol = row("B", 1);
    b_with_rvol.rvol = 2.5;
    app.rows_by_symbol.store(b_with_rvol);
    app.ah_rows = {ah_row("X", 1), ah_row("Y", 2)};
    app.search_query = "ab";
    app.tab = 3;
    app.scroll = 40;
    app.connected = true;
    app.search_mode = true;
}

TEST(ApplyMessage, ChangesRowsAsEachMessageSays) {
    struct Case {
        std::string label;
        WsMessage message;
        std::function<void(App&)> expected_change;  // applied to a copy of the filled state
    };
    SymbolRow b_without_rvol = row("B", 9);
    const Case cases[] = {
        {"snapshot replaces all rows", Snapshot{{row("B", 7), row("D", 8)}},
         [](App& app) {
             app.rows_by_symbol = table_of({row("B", 7), row("D", 8)});
         }},
        {"empty snapshot empties the rows", Snapshot{}, [](App& app) { app.rows_by_symbol.clear(); }},
        {"snapshot naming a symbol twice keeps the later row", Snapshot{{row("A", 1), row("E", 2), row("A", 3)}},
         [](App& app) {
             app.rows_by_symbol = table_of({row("A", 3), row("E", 2)});
         }},
        {"update replaces a row whole: a missing rvol is absent afterwards", Update{{b_without_rvol}},
         [&](App& app) { app.rows_by_symbol.store(b_without_rvol); }},
        {"update adds new symbols and keeps unnamed ones", Update{{row("Z", 4)}},
         [](App& app) { app.rows_by_symbol.store(row("Z", 4)); }},
        {"update naming a symbol twice keeps the later row", Update{{row("C", 5), row("C", 6)}},
         [](App& app) { app.rows_by_symbol.store(row("C", 6)); }},
        {"empty update changes nothing", Update{}, [](App&) {}},
        {"after-hours list replaced in order", AfterHoursGainers{{ah_row("Q", 3), ah_row("P", 4), ah_row("Q", 5)}},
         [](App& app) {
             app.ah_rows = {ah_row("Q", 3), ah_row("P", 4), ah_row("Q", 5)};
         }},
        {"empty after-hours list empties it", AfterHoursGainers{}, [](App& app) { app.ah_rows.clear(); }},
        {"ping changes nothing", Ping{}, [](App&) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SharedApp shared(25);
        fill(shared.app);
        App expected = shared.app;
        c.expected_change(expected);
        WsMessage message = c.message;
        apply_message(shared, std::move(message));
        expect_same_state(shared.app, expected);
    }
}

TEST(ApplyMessage, UpdateBeforeAnySnapshotIsApplied) {
    SharedApp shared(10);
    apply_message(shared, Update{{row("A", 1)}});
    ASSERT_EQ(shared.app.rows_by_symbol.size(), 1u);
    EXPECT_EQ(shared.app.rows_by_symbol.at("A"), row("A", 1));
}

TEST(ApplyWsMessage, TextsThatChangeNothing) {
    FeedDecoder decoder;
    std::string ten_rows = R"({"type":"update","symbols":[)";
    for (int i = 0; i < 10; ++i) {
        if (i > 0) ten_rows += ',';
        SymbolRow r = row("N" + std::to_string(i), i);
        std::string encoded;
        encode_symbol_row(r, encoded);
        if (i == 9) {
            const std::size_t at = encoded.find("\"vol\":9");
            encoded.replace(at, 7, "\"vol\":\"9\"");
        }
        ten_rows += encoded;
    }
    ten_rows += "]}";
    const std::string texts[] = {
        R"({"type":"ping"})",
        ten_rows,
        R"({"type":"snapshot","symbols":[]} x)",
        R"({"type":"afterhours","symbols":null})",
        "",
        "not json",
    };
    for (const std::string& text : texts) {
        SharedApp shared(25);
        fill(shared.app);
        const App before = shared.app;
        apply_ws_message(shared, decoder, text);
        SCOPED_TRACE(text);
        expect_same_state(shared.app, before);
    }
}

TEST(ApplyWsMessage, AppliesDecodedTexts) {
    FeedDecoder decoder;
    SharedApp shared(25);
    fill(shared.app);
    App expected = shared.app;
    apply_ws_message(shared, decoder, encode_ws_message(Snapshot{{row("K", 3)}}));
    apply_ws_message(shared, decoder, encode_ws_message(AfterHoursGainers{{ah_row("L", 4)}}));
    // The snapshot leaves fewer rows than `scroll`; scroll keeps its value.
    expected.rows_by_symbol = table_of({row("K", 3)});
    expected.ah_rows = {ah_row("L", 4)};
    expect_same_state(shared.app, expected);
}

// A ping or a rejected text returns while another thread holds the lock.
TEST(ApplyWsMessage, PingAndFailuresTakeNoLock) {
    FeedDecoder decoder;
    for (const std::string text : {R"({"type":"ping"})", R"(["ping"])", R"({"type":"update"})", "}"}) {
        SharedApp shared(25);
        std::lock_guard held(shared.mutex);
        auto done = std::async(std::launch::async, [&] { apply_ws_message(shared, decoder, text); });
        EXPECT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready) << text;
        // A message that does take the lock would wait for it: release first.
        if (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            shared.mutex.unlock();
            done.wait();
            shared.mutex.lock();
        }
    }
}

// One thread applies snapshots, updates and after-hours lists; another takes
// the lock and checks that what it sees is always one whole message: every
// row carries the generation number of the message that wrote it as `vol`,
// and each generation has a known set of symbols.
TEST(ApplyWsMessage, ReaderNeverSeesHalfAMessage) {
    FeedDecoder decoder;
    constexpr int generations = 1000;
    std::vector<std::size_t> row_count(generations + 1, 0);
    std::vector<std::string> texts;
    for (int g = 1; g <= generations; ++g) {
        const bool snapshot = g % 5 == 1;
        // A snapshot starts a new, possibly smaller set; an update names every
        // symbol already there plus a few more.
        row_count[g] = snapshot ? 5 + (g * 7) % 20 : row_count[g - 1] + g % 3;
        std::vector<SymbolRow> rows;
        for (std::size_t i = 0; i < row_count[g]; ++i) rows.push_back(row("S" + std::to_string(i), g));
        texts.push_back(snapshot ? encode_ws_message(Snapshot{rows}) : encode_ws_message(Update{rows}));
        std::vector<AhRow> ah;
        for (int i = 0; i < g % 4; ++i) ah.push_back(ah_row("H" + std::to_string(i), g));
        texts.push_back(encode_ws_message(AfterHoursGainers{ah}));
    }

    std::vector<std::string> symbols;
    for (std::size_t i = 0; i <= *std::max_element(row_count.begin(), row_count.end()); ++i)
        symbols.push_back("S" + std::to_string(i));

    SharedApp shared(25);
    std::atomic<bool> finished{false};
    std::string violation;
    const auto check = [&]() -> std::string {
        std::lock_guard lock(shared.mutex);
        const App& app = shared.app;
        if (!app.rows_by_symbol.empty()) {
            const std::int64_t g = app.rows_by_symbol.begin()->second.vol;
            if (g < 1 || g > generations || app.rows_by_symbol.size() != row_count[g])
                return "row count of generation " + std::to_string(g);
            for (std::size_t i = 0; i < row_count[g]; ++i) {
                const auto found = app.rows_by_symbol.find(symbols[i]);
                if (found == app.rows_by_symbol.end() || found->second.vol != g) return "rows of mixed generations";
            }
        }
        if (!app.ah_rows.empty()) {
            const std::int64_t g = app.ah_rows.front().vol;
            if (app.ah_rows.size() != static_cast<std::size_t>(g % 4)) return std::string("after-hours count");
            for (const AhRow& ah : app.ah_rows) {
                if (ah.vol != g) return std::string("after-hours rows of mixed generations");
            }
        }
        return std::string();
    };
    std::thread reader([&] {
        while (violation.empty() && !finished.load()) violation = check();
    });
    for (const std::string& text : texts) apply_ws_message(shared, decoder, text);
    finished = true;
    reader.join();
    EXPECT_EQ(violation, "");
    EXPECT_EQ(check(), "");
    EXPECT_EQ(shared.app.rows_by_symbol.size(), row_count[generations]);
}

}  // namespace
}  // namespace vornel
