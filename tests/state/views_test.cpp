/*
 * Checks how an App turns its stored rows into the list a tab shows. Most tests build rows, put
 * them into `rows_by_symbol` through `store`, choose a tab, cap and query on the App, and compare
 * what `get_rows` and `total_rows` give with a written list or with a result worked out here in a
 * simpler way. Tabs are addressed by their index in `kTabTable`, so the order of that table is
 * part of what the tests rely on. `get_rows` returns pointers into the App's own table, so an App
 * has to live as long as the view taken from it. The after-hours list is a separate vector on the
 * App, selected by the index just past the table.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "state/search.hpp"
#include "state/views.hpp"

namespace vornel {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Rows go in through `store`, the same entry point the later tests use, so the views read what the
// table holds and not the caller's vector. The default cap of 1000 is above the size of the lists
// passed without a smaller one, so nothing is cut unless a test asks for it.
App app_with(const std::vector<SymbolRow>& rows, std::size_t max_rows = 1000, std::size_t tab = 0) {
    App app = App::create(max_rows);
    for (const auto& row : rows) app.rows_by_symbol.store(row);
    app.tab = tab;
    return app;
}

// Copies each symbol into a string, so the result can be compared with literals and no longer
// depends on the App the pointers lead into.
std::vector<std::string> syms(const std::vector<const SymbolRow*>& rows) {
    std::vector<std::string> out;
    for (const auto* row : rows) out.emplace_back(row->sym);
    return out;
}

std::vector<std::string> syms(const std::vector<const AhRow*>& rows) {
    std::vector<std::string> out;
    for (const auto* row : rows) out.emplace_back(row->sym);
    return out;
}

using Names = std::vector<std::string>;

// Pins each tab's position as well as its content, since the tests below pick views by number, for
// example 3 for gaps and 7 for all symbols.
TEST(TabTable, EightViewsWithTheirLabelsFiltersAndOrders) {
    struct Entry {
        const char* label;
        bool (*filter)(const SymbolRow&);
        SortKey key;
        bool ascending;
        bool by_abs;
    };
    const Entry expected[] = {
        {"1:Volume", no_filter, SortKey::Volume, false, false},
        {"2:Gainers", gainers_filter, SortKey::ChangePct, false, false},
        {"3:Losers", losers_filter, SortKey::ChangePct, true, false},
        {"4:Gaps", no_filter, SortKey::Gap, false, true},
        {"5:Active", no_filter, SortKey::Trades, false, false},
        {"6:HOD", hod_filter, SortKey::HodCount, false, false},
        {"7:Vol/Min", no_filter, SortKey::VolPerMin, false, false},
        {"8:All", no_filter, SortKey::Symbol, true, false},
    };
    // Fatal on purpose: the loop indexes `expected` by the table's size, and a longer table would
    // read past its end.
    ASSERT_EQ(kTabTable.size(), std::size(expected));
    for (std::size_t i = 0; i < kTabTable.size(); ++i) {
        EXPECT_EQ(kTabTable[i].label, expected[i].label);
        // Compares function addresses, so another filter that happened to keep the same rows would
        // still fail here.
        EXPECT_EQ(kTabTable[i].filter, expected[i].filter) << i;
        EXPECT_EQ(kTabTable[i].sort.key, expected[i].key) << i;
        EXPECT_EQ(kTabTable[i].sort.ascending, expected[i].ascending) << i;
        EXPECT_EQ(kTabTable[i].sort.by_abs, expected[i].by_abs) << i;
    }
    // One past the last scanner index (0 to 7), which is how code tells the after-hours list from
    // a table view.
    EXPECT_EQ(kAfterHoursTab, 8u);
}

TEST(Filters, KeepRowsByChangeAndHighs) {
    struct Case {
        std::optional<double> chg;
        std::uint32_t hodc;
        bool gainer, loser, hod;
    };
    // Zero of either sign is neither a gain nor a loss, and not-a-number fails both comparisons,
    // as does an absent change. The highs flag depends on the count alone: 4294967295 has to count
    // as a large unsigned number, not as -1, and a row with change 0.0 and count 1 still passes.
    const Case cases[] = {
        {std::nullopt, 0, false, false, false}, {0.0, 1, false, false, true},   {-0.0, 0, false, false, false},
        {0.01, 0, true, false, false},          {-0.01, 7, false, true, true},  {kInf, 4294967295u, true, false, true},
        {-kInf, 0, false, true, false},         {kNaN, 0, false, false, false},
    };
    for (const auto& c : cases) {
        SymbolRow row{.sym = "X", .last = 1.0, .chg = c.chg, .hodc = c.hodc};
        EXPECT_TRUE(no_filter(row));
        // The -999 is only a printable mark for an absent change in the failure message; it takes
        // no part in the check.
        EXPECT_EQ(gainers_filter(row), c.gainer) << c.chg.value_or(-999) << " " << c.hodc;
        EXPECT_EQ(losers_filter(row), c.loser) << c.chg.value_or(-999);
        EXPECT_EQ(hod_filter(row), c.hod) << c.hodc;
    }
}

TEST(GetRows, EachViewFiltersAndOrders) {
    // The values are chosen so that no two views give the same list, which means a wrong key,
    // direction or filter shows up. Negative volumes, trades and rates are included to show that
    // they sort below zero and are not dropped.
    const std::vector<SymbolRow> rows = {
        {.sym = "AAA", .last = 1.0, .chg = 5.0, .vol = 300, .gap = -7.5, .hodc = 0, .tc = 10, .vpm = -5},
        {.sym = "BBB", .last = 2.0, .chg = -12.0, .vol = -40, .gap = 5.0, .hodc = 3, .tc = 30, .vpm = 50},
        {.sym = "CCC", .last = 3.0, .chg = std::nullopt, .vol = 1000, .gap = std::nullopt, .hodc = 1, .tc = -2, .vpm = 7},
        {.sym = "DDD", .last = 4.0, .chg = 0.0, .vol = 0, .gap = 0.25, .hodc = 4294967295u, .tc = 0, .vpm = 0},
        {.sym = "EEE", .last = 5.0, .chg = -3.0, .vol = 5, .gap = -0.5, .hodc = 0, .tc = 20, .vpm = 9000},
        {.sym = "FFF", .last = 6.0, .chg = 12.5, .vol = 299, .gap = 6.0, .hodc = 2, .tc = 11, .vpm = 1},
    };
    struct Case {
        std::size_t tab;
        Names expected;
    };
    // Tab 3 worked through: the gaps -7.5, 6.0, 5.0, -0.5, 0.25 and absent have absolute values
    // 7.5, 6, 5, 0.5, 0.25 and 0, which gives AAA, FFF, BBB, EEE, DDD, CCC.
    const Case cases[] = {
        {0, {"CCC", "AAA", "FFF", "EEE", "DDD", "BBB"}},  // highest volume first, negative last
        {1, {"FFF", "AAA"}},                              // only chg above 0
        {2, {"BBB", "EEE"}},                              // most negative first; 0 and absent left out
        {3, {"AAA", "FFF", "BBB", "EEE", "DDD", "CCC"}},  // |gap| largest first, absent as 0 last
        {4, {"BBB", "EEE", "FFF", "AAA", "DDD", "CCC"}},
        {5, {"DDD", "BBB", "FFF", "CCC"}},  // hodc not 0, unsigned order
        {6, {"EEE", "BBB", "CCC", "FFF", "DDD", "AAA"}},
        {7, {"AAA", "BBB", "CCC", "DDD", "EEE", "FFF"}},
    };
    for (const auto& c : cases) {
        const App app = app_with(rows, 1000, c.tab);
        EXPECT_EQ(syms(get_rows(app)), c.expected) << kTabTable[c.tab].label;
        // The count has to agree with the filtered view, not with the six stored rows: tab 1 gives
        // 2.
        EXPECT_EQ(total_rows(app), c.expected.size()) << kTabTable[c.tab].label;
    }
}

TEST(GetRows, SymbolOrderIsByteWiseWithPrefixFirst) {
    // The lengths gather around eight bytes, with a shared eight-byte prefix, so that an order
    // decided on a leading block alone would fail. The nine-byte symbol ending in a zero byte
    // needs its explicit length, as a plain literal would stop at that byte; it sorts after its
    // prefix and before the one ending in A. The accented and Japanese symbols start with bytes
    // above 0x7f, so bytes have to compare as unsigned to land last.
    const Names in_order = {
        "A",         "AB",         "ABC",      "ABCDEFGH", std::string("ABCDEFGH\0", 9),
        "ABCDEFGHA", "ABCDEFGHZZ", "ABCDEFGI", "AC",       "B",
        "Z",         "a",          "zz",       "\x7f",     "É",
        "Ö",         "日本",
    };
    std::vector<SymbolRow> rows;
    // Stored back to front, so that a view which merely kept the order of insertion could not
    // pass.
    for (auto it = in_order.rbegin(); it != in_order.rend(); ++it) rows.push_back({.sym = *it, .last = 1.0});
    // The temporary App lives until the end of the full expression, so the pointers are still
    // valid while `syms` copies the names.
    EXPECT_EQ(syms(get_rows(app_with(rows, 1000, 7))), in_order);
}

TEST(GetRows, LastMustBeAboveZeroInEveryScannerView) {
    // Each row but TINY fails `last > 0`: zero, negative zero, a negative price and not-a-number,
    // for which the comparison is false. The other fields let the rows through the highs filter
    // and, by the sign of the change, through gainers or losers, so it is the price that removes
    // them.
    const std::vector<SymbolRow> rows = {
        {.sym = "ZERO", .last = 0.0, .chg = 1.0, .hodc = 1},    {.sym = "NEGZERO", .last = -0.0, .chg = 1.0, .hodc = 1},
        {.sym = "NEG", .last = -1.0, .chg = -1.0, .hodc = 1},   {.sym = "NAN", .last = kNaN, .chg = 1.0, .hodc = 1},
        {.sym = "TINY", .last = 1e-300, .chg = 1.0, .hodc = 1},
    };
    for (std::size_t tab = 0; tab < kTabTable.size(); ++tab) {
        const App app = app_with(rows, 1000, tab);
        // On the losers tab NEG is the only row with a negative change and its price drops it,
        // while TINY has a positive change, so nothing is left.
        const Names expected = tab == 2 ? Names{} : Names{"TINY"};
        EXPECT_EQ(syms(get_rows(app)), expected) << kTabTable[tab].label;
        // The price test belongs to the view: rows without a usable price remain in the table.
        EXPECT_EQ(app.rows_by_symbol.size(), rows.size());
    }
}

TEST(GetRows, CapKeepsTheTopOfTheOrder) {
    std::vector<SymbolRow> rows;
    // Four-digit numbers make byte order equal numeric order, S1000 to S1149, and volume rises
    // with the number. The Volume and All views therefore run in opposite directions over the same
    // rows.
    for (int i = 0; i < 150; ++i) rows.push_back({.sym = "S" + std::to_string(1000 + i), .last = 1.0, .vol = i});
    struct Case {
        std::size_t max_rows;
        std::size_t expected;
    };
    // Caps just below, at and above the 150 rows catch off-by-one cuts. The largest size_t has to
    // act as no limit, which rules out adding to the cap or reserving that many slots.
    const Case cases[] = {
        {0, 0}, {1, 1}, {100, 100}, {149, 149}, {150, 150}, {151, 150}, {std::numeric_limits<std::size_t>::max(), 150}};
    for (const auto& c : cases) {
        for (std::size_t tab : {std::size_t{0}, std::size_t{7}}) {
            const App app = app_with(rows, c.max_rows, tab);
            const auto view = get_rows(app);
            ASSERT_EQ(view.size(), c.expected) << c.max_rows;
            EXPECT_EQ(total_rows(app), c.expected) << c.max_rows;
            for (std::size_t i = 0; i < view.size(); ++i) {
                // Volume: 149, 148, ...; All: S1000, S1001, ...
                const int expected_index = tab == 0 ? 149 - static_cast<int>(i) : static_cast<int>(i);
                EXPECT_EQ(view[i]->sym, "S" + std::to_string(1000 + expected_index)) << c.max_rows << " " << i;
            }
        }
    }
}

TEST(GetRows, EqualValuesKeepTheMapOrder) {
    std::vector<SymbolRow> rows;
    // Builds ties on purpose: volume takes only the values 0 and 1, twenty rows each, and the gaps
    // are 3.0 and -3.0, which are equal once the Gaps view takes absolute values, so all forty
    // rows tie there.
    for (int i = 0; i < 40; ++i)
        rows.push_back({.sym = "T" + std::to_string(i),
                        .last = 1.0,
                        .chg = (i % 3) ? 2.0 : -0.0,
                        .vol = i % 2,
                        .gap = (i % 2) ? 3.0 : -3.0});
    for (std::size_t tab : {std::size_t{0}, std::size_t{3}}) {
        // With a cap of 5 the cut falls inside a run of equal rows. The five kept must be the
        // first five in map order, so a partial sort that ignores ties would fail even though its
        // values were right.
        for (std::size_t cap : {std::size_t{5}, std::size_t{1000}}) {
            const App app = app_with(rows, cap, tab);
            // The stable result: equal rows in the map's iteration order.
            std::vector<const SymbolRow*> expected;
            // The first pass gives the higher volume for tab 0 and adds nothing for tab 3; the
            // second adds the volume 0 rows for tab 0, or every row for tab 3.
            for (const auto& entry : app.rows_by_symbol)
                if (tab == 0 && entry.second.vol == 1) expected.push_back(&entry.second);
            for (const auto& entry : app.rows_by_symbol)
                if (tab == 3 || entry.second.vol == 0) expected.push_back(&entry.second);
            if (expected.size() > cap) expected.resize(cap);
            // Compares pointers, so the very same rows are needed in the same places, not just
            // rows with equal values. Both sides point into this one App.
            EXPECT_EQ(get_rows(app), expected) << tab << " " << cap;
        }
    }
}

TEST(GetRows, SearchNarrowsEveryScannerView) {
    // Only the query and the name are folded to upper case; the symbol is compared as stored. That
    // is why the row with the symbol aapl shows for the empty query but for none of the others.
    const std::vector<SymbolRow> rows = {
        {.sym = "AAPL", .name = "Apple Inc.", .last = 1.0, .chg = 1.0, .vol = 3},
        {.sym = "PLUG", .name = std::nullopt, .last = 1.0, .chg = -1.0, .vol = 2},
        {.sym = "aapl", .name = std::nullopt, .last = 1.0, .chg = 1.0, .vol = 1},
        {.sym = "STR", .name = "Straße AG", .last = 1.0, .chg = 2.0, .vol = 4},
        {.sym = "ZERO", .name = "Plain", .last = 0.0, .chg = 1.0, .vol = 5},
    };
    struct Case {
        const char* query;
        std::size_t tab;
        Names expected;
    };
    // Search comes on top of the tab's own filter: "pl" on tab 1 loses PLUG because its change is
    // negative. "strasse" finds the name with a sharp s because that letter's upper case is SS,
    // making both sides STRASSE.
    const Case cases[] = {
        {"", 7, {"AAPL", "PLUG", "STR", "aapl"}},
        {"pl", 7, {"AAPL", "PLUG"}},  // PL in both symbols; the lower-case symbol is not found
        {"pl", 0, {"AAPL", "PLUG"}},
        {"pl", 1, {"AAPL"}},
        {"apple", 0, {"AAPL"}},
        {"strasse", 1, {"STR"}},
        {"aapl", 7, {"AAPL"}},
        {"plain", 7, {}},  // name matches but last is 0
        {"nothing", 0, {}},
    };
    for (const auto& c : cases) {
        App app = app_with(rows, 1000, c.tab);
        app.search_query = c.query;
        EXPECT_EQ(syms(get_rows(app)), c.expected) << c.query << " " << c.tab;
        EXPECT_EQ(total_rows(app), c.expected.size()) << c.query << " " << c.tab;
    }
}

TEST(AfterHours, SearchOnlyInListOrderUncapped) {
    // A cap of 0 would empty any scanner view, so the rows that still appear prove that the
    // after-hours list ignores it.
    App app = App::create(0);
    // ZZZ appears twice, since this is a plain list and not a table keyed by symbol, and both
    // entries must come back. Prices of 0 and -2 are kept too.
    app.ah_rows = {
        {.sym = "ZZZ", .name = "Zeta Corp", .last = 0.0},
        {.sym = "AAPL", .name = std::nullopt, .last = 1.0},
        {.sym = "MMM", .name = "3M Straße", .last = -2.0},
        {.sym = "ZZZ", .name = std::nullopt, .last = 3.0},
    };
    struct Case {
        const char* query;
        Names expected;
    };
    const Case cases[] = {
        {"", {"ZZZ", "AAPL", "MMM", "ZZZ"}},  // no filter, no sort, no cap, no test on last
        {"z", {"ZZZ", "ZZZ"}},
        {"zeta", {"ZZZ"}},
        {"strasse", {"MMM"}},
        {"aa", {"AAPL"}},
        {"q", {}},
    };
    for (const auto& c : cases) {
        app.search_query = c.query;
        // The list must not depend on the selected tab, so it is asked for under each scanner
        // index as well as its own.
        for (std::size_t tab = 0; tab <= kAfterHoursTab; ++tab) {
            app.tab = tab;
            EXPECT_EQ(syms(after_hours_rows(app)), c.expected) << c.query;
        }
        // `total_rows`, unlike `after_hours_rows`, does follow the tab: on this index it counts
        // the searched after-hours list.
        app.tab = kAfterHoursTab;
        EXPECT_EQ(total_rows(app), c.expected.size()) << c.query;
        app.tab = 7;
        EXPECT_EQ(total_rows(app), 0u) << c.query;  // scanner views have no rows and max_rows 0
    }
}

TEST(Views, TabOutsideTheTableGivesNoScannerRows) {
    App app = app_with({{.sym = "A", .last = 1.0}});
    app.ah_rows = {{.sym = "B"}};
    // Index 8 is the after-hours tab and the others are no tab at all. None may be used to index
    // `kTabTable`, and only 8 has a row to count, the single after-hours entry.
    for (std::size_t tab : {std::size_t{8}, std::size_t{9}, std::numeric_limits<std::size_t>::max()}) {
        app.tab = tab;
        EXPECT_TRUE(get_rows(app).empty()) << tab;
        EXPECT_EQ(total_rows(app), tab == kAfterHoursTab ? 1u : 0u) << tab;
    }
}

// Every float sort specification must be a strict weak ordering over values the
// feed could give and the special ones it cannot.
TEST(SortsBefore, StrictWeakOrderingOnFloatKeys) {
    // Not-a-number is what puts the ordering at risk. With a plain `<` it would tie with both 1.0
    // and 5.0 although those two differ, so ties would not be transitive, and the standard sorts
    // have undefined behaviour with such a comparison. -7.5 and 7.5 are here because they tie only
    // when absolute values are compared.
    const std::optional<double> values[] = {std::nullopt, kNaN,   -kNaN, -kInf, -7.5, -1.0, -0.0,
                                            0.0,          1e-300, 1.0,   5.0,   7.5,  kInf};
    std::vector<SymbolRow> rows;
    // The same value goes into both fields, so one set of rows serves either key.
    for (const auto& v : values) rows.push_back({.sym = "X", .last = 1.0, .chg = v, .gap = v});
    for (SortKey key : {SortKey::ChangePct, SortKey::Gap}) {
        for (bool ascending : {false, true}) {
            for (bool by_abs : {false, true}) {
                const SortSpec spec{key, ascending, by_abs};
                auto lt = [&](const SymbolRow& a, const SymbolRow& b) { return sorts_before(spec, a, b); };
                // Two rows tie when neither goes before the other. This relation has to be
                // transitive too, which is the part that a plain order on floats breaks.
                auto eq = [&](const SymbolRow& a, const SymbolRow& b) { return !lt(a, b) && !lt(b, a); };
                for (const auto& a : rows) {
                    EXPECT_FALSE(lt(a, a));
                    for (const auto& b : rows) {
                        // The loops try each pair and each triple of the 13 values, 2197 triples
                        // for each of the eight specifications.
                        EXPECT_FALSE(lt(a, b) && lt(b, a));
                        for (const auto& c : rows) {
                            if (lt(a, b) && lt(b, c)) {
                                EXPECT_TRUE(lt(a, c));
                            }
                            if (eq(a, b) && eq(b, c)) {
                                EXPECT_TRUE(eq(a, c));
                            }
                        }
                    }
                }
            }
        }
    }
}

TEST(SortsBefore, ComparedValues) {
    auto row = [](std::optional<double> v) { return SymbolRow{.sym = "X", .last = 1.0, .chg = v, .gap = v}; };
    // `a_first` and `b_first` are the answers for the two argument orders; both false means a tie.
    struct Case {
        SortSpec spec;
        std::optional<double> a, b;
        bool a_first, b_first;
    };
    // Absent counts as 0, so going down it comes before -1.0 and ties with 0.0. Not-a-number does
    // not turn round with the direction: it comes after infinity going up and after minus infinity
    // going down.
    const Case cases[] = {
        {{SortKey::Gap, false, true}, -7.5, 5.0, true, false},
        {{SortKey::Gap, false, true}, 5.0, std::nullopt, true, false},  // absent counts as 0
        {{SortKey::Gap, false, true}, -5.0, 5.0, false, false},         // equal in absolute value
        {{SortKey::Gap, false, false}, -7.5, 5.0, false, true},
        {{SortKey::ChangePct, true, false}, -12.0, -3.0, true, false},
        {{SortKey::ChangePct, false, false}, std::nullopt, -1.0, true, false},
        {{SortKey::ChangePct, false, false}, std::nullopt, 0.0, false, false},
        {{SortKey::ChangePct, false, false}, -0.0, 0.0, false, false},
        {{SortKey::ChangePct, true, false}, kNaN, kInf, false, true},  // not a number after every number
        {{SortKey::ChangePct, false, false}, kNaN, -kInf, false, true},
        {{SortKey::ChangePct, false, false}, kNaN, -kNaN, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sorts_before(c.spec, row(c.a), row(c.b)), c.a_first) << c.a.value_or(-999) << " " << c.b.value_or(-999);
        EXPECT_EQ(sorts_before(c.spec, row(c.b), row(c.a)), c.b_first) << c.a.value_or(-999) << " " << c.b.value_or(-999);
    }
}

TEST(SortsBefore, IntegerKeysAtTheirLimits) {
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    // The three rows are ordered low, mid, high on each integer key, while their symbols B, A, C
    // are not, so a comparison by symbol would be noticed. A comparison by subtraction would
    // overflow between the smallest and largest values, and the count 2147483648 would turn
    // negative if read as a signed 32-bit number.
    const SymbolRow low{.sym = "B", .vol = kMin, .hodc = 0, .tc = kMin, .vpm = kMin};
    const SymbolRow mid{.sym = "A", .vol = -1, .hodc = 2147483648u, .tc = 0, .vpm = 1};
    const SymbolRow high{.sym = "C", .vol = kMax, .hodc = 4294967295u, .tc = kMax, .vpm = kMax};
    for (SortKey key : {SortKey::Volume, SortKey::Trades, SortKey::HodCount, SortKey::VolPerMin}) {
        const SortSpec down{key, false, false};
        const SortSpec up{key, true, false};
        EXPECT_TRUE(sorts_before(down, high, mid));
        EXPECT_TRUE(sorts_before(down, mid, low));
        EXPECT_TRUE(sorts_before(up, low, mid));
        EXPECT_TRUE(sorts_before(up, mid, high));
        // A row never goes before itself, in either direction.
        EXPECT_FALSE(sorts_before(up, high, high));
        EXPECT_FALSE(sorts_before(down, mid, mid));
    }
    // None of the eight views sorts symbols downwards, so this is the one check of that
    // combination.
    EXPECT_TRUE(sorts_before({SortKey::Symbol, false, false}, low, mid));  // Z to A
}

// Reference: the view as defined, with a stable sort and a direct comparison.
std::vector<const SymbolRow*> reference_view(const App& app) {
    // Needs a scanner index, as nothing here checks `app.tab` against the table. The search query
    // is not applied either, so this serves only for Apps with an empty query.
    const TabSpec& tab = kTabTable[app.tab];
    const SortSpec s = tab.sort;
    std::vector<const SymbolRow*> kept;
    // Collected in the map's iteration order, which the stable sort then keeps among equal rows;
    // that is the tie rule `get_rows` is held to.
    for (const auto& entry : app.rows_by_symbol)
        if (tab.filter(entry.second) && entry.second.last > 0.0) kept.push_back(&entry.second);
    // Used for the two float keys only, since the sort below handles the others itself. It has no
    // rule for not-a-number, so the rows passed in must not hold one.
    auto value = [&](const SymbolRow& r) -> double {
        switch (s.key) {
            case SortKey::ChangePct: return s.by_abs ? std::fabs(r.chg.value_or(0.0)) : r.chg.value_or(0.0);
            case SortKey::Gap: return s.by_abs ? std::fabs(r.gap.value_or(0.0)) : r.gap.value_or(0.0);
            default: return 0.0;
        }
    };
    std::stable_sort(kept.begin(), kept.end(), [&](const SymbolRow* a, const SymbolRow* b) {
        // Going down swaps the comparison instead of negating it: negating `<` would say true for
        // equal values and break the sort.
        auto ordered = [&](auto x, auto y) { return s.ascending ? x < y : x > y; };
        switch (s.key) {
            case SortKey::Volume: return ordered(a->vol, b->vol);
            case SortKey::Trades: return ordered(a->tc, b->tc);
            case SortKey::HodCount: return ordered(a->hodc, b->hodc);
            case SortKey::VolPerMin: return ordered(a->vpm, b->vpm);
            case SortKey::Symbol: return ordered(a->sym, b->sym);
            default: return ordered(value(*a), value(*b));
        }
    });
    if (kept.size() > app.max_rows) kept.resize(app.max_rows);
    return kept;
}

TEST(GetRows, AgreesWithAStableSortOfTheFilteredRows) {
    // A fixed seed with a plain modulo gives the same rows on each run, so a reported round can be
    // repeated. `pick(n)` gives 0 to n - 1.
    std::mt19937_64 random(20240607);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    const char* letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    for (int round = 0; round < 20; ++round) {
        std::vector<SymbolRow> rows;
        const int count = 1 + pick(400);
        for (int i = 0; i < count; ++i) {
            std::string sym;
            if (pick(3) == 0) sym = pick(2) ? "LONGSYMB" : "LONGSYM";  // many symbols share long prefixes
            // Up to nine more letters from the first 4 + `round` of the alphabet: A to D in round
            // 0, A to W in round 19. Early rounds therefore repeat symbols often, and a symbol can
            // even be empty. Repeats do no harm, as the reference reads the App's table and not
            // this vector.
            for (int k = 0, len = pick(10); k < len; ++k) sym += letters[pick(4 + round)];
            auto maybe = [&](double v) { return pick(5) ? std::optional<double>(v) : std::nullopt; };
            // Small ranges make many ties: volume is -2 to 3 and the high count 0 to 2. About one
            // row in eight has price 0 and must vanish, one in five lacks a change or a gap, and
            // trade counts reach 4000000000000, beyond 32 bits.
            rows.push_back({.sym = sym,
                            .last = pick(8) ? 1.0 + pick(100) : 0.0,
                            .chg = maybe((pick(21) - 10) * 0.5),
                            .vol = pick(6) - 2,
                            .gap = maybe((pick(9) - 4) * 1.25),
                            .hodc = static_cast<std::uint32_t>(pick(3)),
                            .tc = pick(5) * 1000000000000LL,
                            .vpm = -pick(4)});
        }
        for (std::size_t tab = 0; tab < kTabTable.size(); ++tab) {
            // The caps cover nothing, one row, cuts in the middle and, at 100000, more than the
            // 400 rows a round can have.
            for (std::size_t cap : {std::size_t{0}, std::size_t{1}, std::size_t{17}, std::size_t{50}, std::size_t{100000}}) {
                const App app = app_with(rows, cap, tab);
                const auto expected = reference_view(app);
                ASSERT_EQ(get_rows(app), expected) << "round " << round << " tab " << tab << " cap " << cap;
                ASSERT_EQ(total_rows(app), expected.size());
            }
        }
    }
}

// The search over stored rows, whose names the table upper-cases as they are stored and
// summarises by their byte pairs, keeps exactly the rows the definition keeps: the symbol
// holds the upper-cased query byte for byte, or the upper-cased name does. Names are
// replaced round after round (so the stored texts are compacted and move), some dropped,
// some already upper-case; texts hold sharp s, accents, ligatures and stray bytes.
TEST(GetRows, SearchOverStoredRowsAgreesWithTheDefinition) {
    // Sharp s and the fi ligature have the two-letter upper cases SS and FI, so a match can start
    // or end inside what was one character. The last two pieces are invalid UTF-8: 0xff never
    // occurs in it, and 0xc3 needs a following byte that no piece begins with.
    const std::string pieces[] = {"a", "b", "A", "B", "s", "S",  "ss", "SS",   "i",
                                  " ", "ß", "é", "É", "ﬁ", "FI", "日", "\xff", "\xc3"};
    std::mt19937 random(99);
    auto text = [&](std::size_t max_pieces) {
        std::string out;
        for (std::size_t i = 0, n = random() % (max_pieces + 1); i < n; ++i) out += pieces[random() % std::size(pieces)];
        return out;
    };
    // The All view has no filter of its own and sorts by symbol, so with every price at 1.0 only
    // the search decides what is kept.
    App app = App::create(1000000);
    app.tab = 7;
    std::vector<std::string> symbols;
    // No piece contains a digit, so the number at the end keeps the symbols apart whatever text
    // comes before it.
    for (int i = 0; i < 300; ++i) symbols.push_back(text(3) + std::to_string(i));  // distinct
    for (int round = 0; round < 16; ++round) {
        for (const std::string& sym : symbols) {
            SymbolRow row{.sym = sym, .last = 1.0};
            // One row in six has no name and one in six a name already in upper case; the rest
            // need converting.
            const unsigned kind = random() % 6;
            if (kind == 0) {
                row.name = std::nullopt;
            } else if (kind == 1) {
                row.name = to_upper(text(12));  // its own upper case
            } else {
                row.name = text(12) + std::string(20, 'x');  // long enough that replaced names add up
            }
            app.rows_by_symbol.store(row);
        }
        for (int q = 0; q < 40; ++q) {
            // The query can be empty, which both `find` calls match at position 0, so all rows are
            // expected then.
            app.search_query = text(3);
            const std::string upper_query = to_upper(app.search_query);
            Names expected;
            // The definition spelled out with plain substring searches: the stored symbol is taken
            // as it is, and the name is converted afresh for each query.
            for (const auto& entry : app.rows_by_symbol) {
                const SymbolRow& row = entry.second;
                if (row.sym.view().find(upper_query) != std::string::npos ||
                    (row.name && to_upper(*row.name).find(upper_query) != std::string::npos))
                    expected.emplace_back(row.sym);
            }
            // String comparison treats bytes as unsigned, the same order the All view uses, so the
            // lists can be compared directly.
            std::sort(expected.begin(), expected.end());
            for (const std::size_t cap : {std::size_t{5}, std::size_t{1000000}}) {
                app.max_rows = cap;
                // The smaller of cap and size keeps the end iterator inside the list when fewer
                // than five rows match.
                Names capped(expected.begin(),
                             expected.begin() + static_cast<std::ptrdiff_t>(std::min(cap, expected.size())));
                ASSERT_EQ(syms(get_rows(app)), capped)
                    << "round " << round << " query '" << app.search_query << "' cap " << cap;
                ASSERT_EQ(total_rows(app), capped.size());
            }
        }
    }
}

}  // namespace
}  // namespace vornel
