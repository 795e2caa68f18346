#pragma once
// What the tests of applying a feed message share, decoded (tests/state) or as
// text (tests/feed): rows, a filled state, and the comparison of two whole states.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "state/app.hpp"

namespace vornel::testing {

inline SymbolRow row(const std::string& sym, std::int64_t vol) {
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

inline AhRow ah_row(const std::string& sym, std::int64_t vol) {
    return AhRow{.sym = sym, .name = std::nullopt, .last = 2, .prev = 1, .chg = 100, .vol = vol, .dvol = 2};
}

// A table holding `rows`, stored in order.
inline RowTable table_of(const std::vector<SymbolRow>& rows) {
    RowTable table;
    for (const SymbolRow& r : rows) table.store(r);
    return table;
}

// The rows as an ordered map, for comparison.
inline std::map<std::string, SymbolRow> rows_of(const App& app) {
    return {app.rows_by_symbol.begin(), app.rows_by_symbol.end()};
}

inline void expect_same_state(const App& actual, const App& expected) {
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
inline void fill(App& app) {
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

}  // namespace vornel::testing
