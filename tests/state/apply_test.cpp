/*
 * Applies one message at a time to a filled state and compares the whole state with an expected
 * copy. Each case pairs its message with a change made directly to that copy, so whatever else the
 * message touches, view fields included, shows up as a difference. A last test starts from an
 * empty table instead.
 */
#include "state/apply.hpp"

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "state/app_fixture.hpp"

namespace vornel {
namespace {

using testing::ah_row;
using testing::expect_same_state;
using testing::fill;
using testing::row;
using testing::table_of;

TEST(ApplyMessage, ChangesRowsAsEachMessageSays) {
    struct Case {
        std::string label;
        WsMessage message;
        std::function<void(App&)> expected_change;  // applied to a copy of the filled state
    };
    // The filled state holds B with an rvol of 2.5 and row() sets none, so merging field by field
    // would leave the old 2.5 behind and fail.
    SymbolRow b_without_rvol = row("B", 9);
    const Case cases[] = {
        {"snapshot replaces all rows", Snapshot{{row("B", 7), row("D", 8)}},
         [](App& app) {
             app.rows_by_symbol = table_of({row("B", 7), row("D", 8)});
         }},
        {"empty snapshot empties the rows", Snapshot{}, [](App& app) { app.rows_by_symbol.clear(); }},
        {"snapshot naming a symbol twice keeps the later row", Snapshot{{row("A", 1), row("E", 2), row("A", 3)}},
         [](App& app) {
             // Rows are compared through an ordered map, so the order written here is not checked,
             // only that A ends with volume 3.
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
             // Unlike the table, this list keeps a repeated symbol: both Q entries stay.
             app.ah_rows = {ah_row("Q", 3), ah_row("P", 4), ah_row("Q", 5)};
         }},
        {"empty after-hours list empties it", AfterHoursGainers{}, [](App& app) { app.ah_rows.clear(); }},
        {"ping changes nothing", Ping{}, [](App&) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SharedApp shared(25);
        fill(shared.app);
        // Copied after filling and before applying, so both states start out equal.
        App expected = shared.app;
        c.expected_change(expected);
        // The cases are const, so the message is copied to have something to move from.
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

}  // namespace
}  // namespace vornel
