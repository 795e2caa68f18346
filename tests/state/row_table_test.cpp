#include "state/row_table.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace vornel {
namespace {

using Model = std::map<std::string, SymbolRow>;

Model model_of(const RowTable& table) { return {table.begin(), table.end()}; }

// Every column holds what its row says, and the sector table holds exactly the
// sectors of the stored rows.
void expect_columns_follow_rows(const RowTable& table) {
    const RowColumns& c = table.columns();
    ASSERT_EQ(c.flags.size(), table.size());
    std::map<std::string, std::size_t> sector_rows;
    for (std::size_t slot = 0; slot < table.size(); ++slot) {
        const SymbolRow& row = table.row(slot);
        SCOPED_TRACE(row.sym);
        EXPECT_EQ(table.slot_of(row.sym), slot);
        const std::uint8_t flags = c.flags[slot];
        EXPECT_EQ((flags & RowColumns::kPriced) != 0, row.last > 0.0);
        EXPECT_EQ((flags & RowColumns::kHasChg) != 0, row.chg.has_value());
        EXPECT_EQ((flags & RowColumns::kUp) != 0, row.chg && *row.chg > 0.0);
        EXPECT_EQ((flags & RowColumns::kDown) != 0, row.chg && *row.chg < 0.0);
        EXPECT_EQ((flags & RowColumns::kHod) != 0, row.hodc != 0);
        EXPECT_EQ(c.chg[slot], row.chg.value_or(0.0));
        EXPECT_EQ(c.gap[slot], row.gap.value_or(0.0));
        EXPECT_EQ(c.dvol[slot], row.dvol);
        EXPECT_EQ(c.vol[slot], row.vol);
        EXPECT_EQ(c.tc[slot], row.tc);
        EXPECT_EQ(c.vpm[slot], row.vpm);
        EXPECT_EQ(c.hodc[slot], row.hodc);
        EXPECT_EQ(c.sym_prefix[slot], symbol_prefix(row.sym));
        if (row.sector) {
            ASSERT_NE(c.sector[slot], kNoSector);
            EXPECT_EQ(c.sectors.text(c.sector[slot]), *row.sector);
            ++sector_rows[*row.sector];
        } else {
            EXPECT_EQ(c.sector[slot], kNoSector);
        }
    }
    // Numbers of sectors no row uses any more are free: the table holds no more
    // numbers in use than distinct sectors.
    std::set<std::uint32_t> used(c.sector.begin(), c.sector.end());
    used.erase(kNoSector);
    EXPECT_EQ(used.size(), sector_rows.size());
}

SymbolRow random_row(std::mt19937& rng, const std::string& sym) {
    SymbolRow row{.sym = sym, .last = static_cast<double>(rng() % 100) - 5.0};
    if (rng() % 3) row.chg = static_cast<double>(static_cast<int>(rng() % 21) - 10) / 4.0;
    if (rng() % 3) row.gap = -static_cast<double>(rng() % 7);
    if (rng() % 4) row.sector = "Sector " + std::to_string(rng() % 6) + (rng() % 2 ? " with a long name" : "");
    if (rng() % 2) row.name = "Name of " + sym;
    row.vol = static_cast<std::int64_t>(rng() % 1000) - 10;
    row.tc = static_cast<std::int64_t>(rng());
    row.vpm = -static_cast<std::int64_t>(rng() % 50);
    row.hodc = rng() % 5;
    row.dvol = static_cast<double>(rng() % 10'000);
    return row;
}

// Stores, replacements, whole replacements (as a snapshot does) and rows written in
// place, in random order against an ordered map: the same rows under the same
// symbols, one per symbol, and columns that follow them. The pools are large enough
// for the index to grow several times.
TEST(RowTable, ActsAsAMapFromSymbolToRowWithColumnsThatFollow) {
    for (const unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        RowTable table;
        Model model;
        const std::size_t pool = seed == 3 ? 20'000 : 300;
        for (int step = 0; step < 4000; ++step) {
            const std::string sym = "S" + std::to_string(rng() % pool);
            const unsigned op = rng() % 100;
            if (op < 70) {
                SymbolRow row = random_row(rng, sym);
                model[sym] = row;
                table.store(row);
            } else if (op < 85) {
                SymbolRow row = random_row(rng, sym);
                model[sym] = row;
                table[sym] = row;
            } else if (op < 92 && model.count(sym)) {
                const double chg = static_cast<double>(rng() % 9) - 4.0;
                model[sym].chg = chg;
                model[sym].sector = std::nullopt;
                SymbolRow& row = table.at(sym);
                row.chg = chg;
                row.sector = std::nullopt;
            } else if (op < 97) {
                // A batch as an update brings it, symbols repeated within it too; each
                // replaced row comes back in the place of the row that replaced it.
                std::vector<SymbolRow> batch;
                std::vector<std::optional<SymbolRow>> replaced;
                for (int i = 0, n = static_cast<int>(rng() % 40); i < n; ++i) {
                    batch.push_back(random_row(rng, "S" + std::to_string(rng() % pool)));
                    const auto found = model.find(batch.back().sym);
                    replaced.push_back(found == model.end() ? std::nullopt : std::optional<SymbolRow>(found->second));
                    model[batch.back().sym] = batch.back();
                }
                table.store_all(batch);
                for (std::size_t i = 0; i < batch.size(); ++i)
                    if (replaced[i]) EXPECT_EQ(batch[i], *replaced[i]) << i;
            } else if (op == 99) {
                RowTable fresh;
                Model fresh_model;
                for (int i = 0, n = static_cast<int>(rng() % 50); i < n; ++i) {
                    SymbolRow row = random_row(rng, "S" + std::to_string(rng() % pool));
                    fresh_model[row.sym] = row;
                    fresh.store(row);
                }
                table.swap(fresh);
                model.swap(fresh_model);
            }
            if (step % 500 == 0) expect_columns_follow_rows(table);
        }
        EXPECT_EQ(table.size(), model.size());
        EXPECT_EQ(model_of(table), model);
        for (const auto& [sym, row] : model) {
            ASSERT_EQ(table.count(sym), 1u) << sym;
            EXPECT_EQ(table.at(sym), row);
            EXPECT_EQ(table.find(sym)->second, row);
        }
        EXPECT_EQ(table.count("absent"), 0u);
        EXPECT_EQ(table.find("absent"), table.end());
        expect_columns_follow_rows(table);
    }
}

TEST(RowTable, IteratesInTheOrderSymbolsWereFirstStored) {
    RowTable table;
    for (const char* sym : {"M", "A", "Z", "A", "B", "M"}) table.store(SymbolRow{.sym = sym});
    std::vector<std::string> order;
    for (const auto& [sym, row] : table) {
        EXPECT_EQ(sym, row.sym);
        order.push_back(sym);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"M", "A", "Z", "B"}));
}

// A row kept by reference and written after a pass still reaches the next pass.
TEST(RowTable, RowWrittenInPlaceReachesEveryLaterRead) {
    RowTable table;
    table.store(SymbolRow{.sym = "A", .last = 1.0});
    SymbolRow& row = table["A"];
    row.vol = 5;
    EXPECT_EQ(table.columns().vol[0], 5);
    row.vol = 6;
    row.sector = "Energy";
    EXPECT_EQ(table.columns().vol[0], 6);
    expect_columns_follow_rows(table);
}

TEST(RowTable, CopiesAreIndependentAndCompareByContent) {
    RowTable a{{"A", SymbolRow{.sym = "A", .vol = 1}}, {"B", SymbolRow{.sym = "B", .vol = 2}}};
    RowTable b;
    b.store(SymbolRow{.sym = "B", .vol = 2});
    b.store(SymbolRow{.sym = "A", .vol = 1});
    EXPECT_EQ(a, b);  // the slot order does not matter

    RowTable copy = a;
    copy.store(SymbolRow{.sym = "A", .vol = 9});
    copy.store(SymbolRow{.sym = "C", .vol = 3});
    EXPECT_EQ(a.at("A").vol, 1);
    EXPECT_EQ(a.size(), 2u);
    EXPECT_NE(a, copy);
    expect_columns_follow_rows(a);
    expect_columns_follow_rows(copy);

    copy.clear();
    EXPECT_TRUE(copy.empty());
    EXPECT_EQ(copy.begin(), copy.end());
    expect_columns_follow_rows(copy);
}

// A feed that keeps renaming a sector leaves no number behind for the old names.
TEST(RowTable, SectorNumbersOfVanishedSectorsAreReused) {
    RowTable table;
    for (int i = 0; i < 1000; ++i) {
        SymbolRow row{.sym = "S" + std::to_string(i % 4)};
        row.sector = "Sector " + std::to_string(i);
        table.store(row);
    }
    EXPECT_LE(table.columns().sectors.id_limit(), 5u);
    expect_columns_follow_rows(table);
}

}  // namespace
}  // namespace vornel
