/*
 * Compares summarize with a slow reference: random tables are ranked by sorting every entry, and
 * the top three, the counts and the sector averages must agree. The reference walks the rows in
 * the table's own order, because that order decides which of several equal rows is shown. A fixed
 * case then covers a sector whose average is not a number.
 */
#include "state/summary_figures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace vornel {
namespace {

// A priced row with only the figures a test names set.
SymbolRow symbol_row(std::string sym, double last) {
    SymbolRow row;
    row.sym = std::move(sym);
    row.last = last;
    row.vol = 100;
    row.hod = last;
    return row;
}

SymbolRow sector_row(const std::string& sym, const std::string& sector, std::optional<double> chg) {
    SymbolRow row = symbol_row(sym, 10.0);
    row.sector = sector;
    row.chg = chg;
    return row;
}

// The three shown entries of each list are those a full stable sort of every entry
// (in the order the rows are visited) would put first.
TEST(SummaryFigures, SelectionMatchesFullStableSort) {
    // The fixed seed makes a failing round repeatable.
    std::mt19937 rng(12345);
    for (int round = 0; round < 50; ++round) {
        App app = App::create(100);
        // From 0 to 39 rows, so empty tables and lists with fewer than three entries can come up
        // too.
        const int n = static_cast<int>(rng() % 40);
        for (int i = 0; i < n; ++i) {
            // The price is -0.5, 0.5 or 1.5, so some rows are unpriced and must stay out of the
            // leaders.
            SymbolRow row = symbol_row("S" + std::to_string(i), static_cast<double>(rng() % 3) - 0.5);
            row.dvol = static_cast<double>(rng() % 5) * 1000.0;  // many ties
            row.hodc = rng() % 4;
            // Changes run from -2.0 to 2.0 in steps of 0.5. Such sums are exact in a double
            // whatever the order of adding, which is why the averages below can be compared with
            // plain equality.
            if (rng() % 4 != 0) row.chg = static_cast<double>(static_cast<int>(rng() % 9) - 4) / 2.0;
            if (rng() % 3 != 0) row.sector = std::string(1, static_cast<char>('a' + rng() % 6));
            app.rows_by_symbol.store(row);
        }
        // The stable sorts below keep this order among equal values, so the row visited first wins
        // a tie.
        std::vector<const SymbolRow*> order;
        for (const auto& [k, row] : app.rows_by_symbol) order.push_back(&row);

        std::vector<const SymbolRow*> leaders;
        std::copy_if(order.begin(), order.end(), std::back_inserter(leaders), [](auto* r) { return r->last > 0; });
        std::stable_sort(leaders.begin(), leaders.end(), [](auto* a, auto* b) { return a->dvol > b->dvol; });
        std::vector<const SymbolRow*> hod;
        std::copy_if(order.begin(), order.end(), std::back_inserter(hod), [](auto* r) { return r->hodc != 0; });
        std::stable_sort(hod.begin(), hod.end(), [](auto* a, auto* b) { return a->hodc > b->hodc; });
        std::map<std::string, std::pair<double, int>> sums;
        // Rows lacking a sector or a change are left out, and an entry exists only once a row has
        // counted, so the division never meets a zero count.
        for (auto* r : order)
            if (r->sector && r->chg) {
                sums[r->sector->str()].first += *r->chg;
                sums[r->sector->str()].second += 1;
            }
        std::vector<double> magnitudes;
        for (const auto& [s, v] : sums) magnitudes.push_back(std::fabs(v.first / v.second));
        // Sorting through reverse iterators puts the largest magnitude first.
        std::sort(magnitudes.rbegin(), magnitudes.rend());

        const SummaryFigures f = summarize(app);
        ASSERT_EQ(f.leaders.size(), std::min<std::size_t>(3, leaders.size()));
        for (std::size_t i = 0; i < f.leaders.size(); ++i) EXPECT_EQ(f.leaders[i].sym, leaders[i]->sym);
        ASSERT_EQ(f.hod_top.size(), std::min<std::size_t>(3, hod.size()));
        for (std::size_t i = 0; i < f.hod_top.size(); ++i) EXPECT_EQ(f.hod_top[i].sym, hod[i]->sym);
        ASSERT_EQ(f.sectors.size(), std::min<std::size_t>(3, sums.size()));
        for (std::size_t i = 0; i < f.sectors.size(); ++i) {
            // Sectors can tie, as 1.5 and -1.5 do, and their order is left open here: the rank is
            // checked by magnitude, then the signed average by the sector's name.
            EXPECT_EQ(std::fabs(f.sectors[i].average), magnitudes[i]);
            const auto& [sum, count] = sums.at(f.sectors[i].sector);
            EXPECT_EQ(f.sectors[i].average, sum / count);
        }
        // The counts take in every matching row, not just the three shown.
        EXPECT_EQ(f.hod_count, hod.size());
        EXPECT_EQ(f.priced, leaders.size());
    }
}

// A NaN average ranks below every number instead of upsetting the order.
TEST(SummaryFigures, NotANumberAverageRanksLast) {
    App app = App::create(100);
    // This sector is stored first, so its last place cannot come from the order of storing.
    app.rows_by_symbol.store(sector_row("N1", "Nan", INFINITY));
    app.rows_by_symbol.store(sector_row("N2", "Nan", -INFINITY));  // inf + -inf: the average is NaN
    app.rows_by_symbol.store(sector_row("A", "Small", 0.1));
    app.rows_by_symbol.store(sector_row("B", "Big", -3.0));
    const SummaryFigures f = summarize(app);
    ASSERT_EQ(f.sectors.size(), 3u);
    // Ranking goes by magnitude: -3.0 comes before 0.1.
    EXPECT_EQ(f.sectors[0].sector, "Big");
    EXPECT_EQ(f.sectors[1].sector, "Small");
    EXPECT_EQ(f.sectors[2].sector, "Nan");
    EXPECT_TRUE(std::isnan(f.sectors[2].average));
}

}  // namespace
}  // namespace vornel
