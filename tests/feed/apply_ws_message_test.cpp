#include "feed/apply_ws_message.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "feed_server/encode.hpp"
#include "state/app_fixture.hpp"

namespace vornel {
namespace {

using testing::ah_row;
using testing::expect_same_state;
using testing::fill;
using testing::row;
using testing::table_of;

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
