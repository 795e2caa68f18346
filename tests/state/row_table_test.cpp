#include "state/row_table.hpp"

#include "state/search.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace vornel {
namespace {

using Model = std::map<std::string, SymbolRow>;

Model model_of(const RowTable& table) { return {table.begin(), table.end()}; }

// Every value of every slot holds what its row says, and the sector names are exactly
// the sectors of the stored rows.
void expect_columns_follow_rows(const RowTable& table) {
    std::map<std::string, std::size_t> sector_rows;
    std::set<std::uint32_t> used;
    std::size_t visited = 0;
    table.for_each_block([&](const RowBlock& b, std::size_t first, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i, ++visited) {
            const std::size_t slot = first + i;
            ASSERT_EQ(&table.block_of(slot), &b);
            ASSERT_EQ(RowTable::entry_of(slot), i);
            const SymbolRow& row = table.row(slot);
            SCOPED_TRACE(row.sym);
            EXPECT_EQ(table.slot_of(row.sym), slot);
            EXPECT_EQ(table.sym(slot), row.sym);
            EXPECT_EQ(table.name(slot), row.name);
            // The name upper-cased as the search compares it, and the byte-pair summary of
            // both texts, follow the row through replacements and compactions.
            const std::optional<std::string> upper = row.name ? std::optional(to_upper(*row.name)) : std::nullopt;
            EXPECT_EQ(table.upper_name(slot), upper);
            EXPECT_EQ(b.text_pairs[i], byte_pair_bits(row.sym) | byte_pair_bits(upper.value_or("")));
            EXPECT_EQ((b.flags[i] & RowBlock::kPriced) != 0, row.last > 0.0);
            EXPECT_EQ((b.flags[i] & RowBlock::kHasChg) != 0, row.chg.has_value());
            EXPECT_EQ((b.flags[i] & RowBlock::kHod) != 0, row.hodc != 0);
            EXPECT_EQ(b.chg[i], row.chg.value_or(0.0));
            EXPECT_EQ(b.gap[i], row.gap.value_or(0.0));
            EXPECT_EQ(b.dvol[i], row.dvol);
            EXPECT_EQ(b.vol[i], row.vol);
            EXPECT_EQ(b.tc[i], row.tc);
            EXPECT_EQ(b.vpm[i], row.vpm);
            EXPECT_EQ(b.hodc[i], row.hodc);
            EXPECT_EQ(b.sym_prefix[i], symbol_prefix(row.sym));
            if (row.sector) {
                ASSERT_NE(b.sector[i], kNoSector);
                EXPECT_EQ(table.sectors().text(b.sector[i]), *row.sector);
                ++sector_rows[row.sector->str()];
                used.insert(b.sector[i]);
            } else {
                EXPECT_EQ(b.sector[i], kNoSector);
            }
        }
    });
    EXPECT_EQ(visited, table.size());
    // Numbers of sectors no row uses any more are free: the table holds no more
    // numbers in use than distinct sectors.
    EXPECT_EQ(used.size(), sector_rows.size());
}

// Symbols of every kind the table tells apart: short ones, long ones that share their
// first eight bytes, and ones that differ from a shorter one only by a NUL byte.
std::string pool_symbol(std::mt19937& rng, std::size_t pool) {
    const std::size_t i = rng() % pool;
    if (i % 7 == 0) return "LONGSYMBOL" + std::to_string(i);
    if (i % 11 == 0) return std::string("Z\0", 2) + std::to_string(i % 3);
    if (i % 13 == 0) return "Z" + std::to_string(i % 3);
    return "S" + std::to_string(i);
}

SymbolRow random_row(std::mt19937& rng, const std::string& sym) {
    SymbolRow row{.sym = sym, .last = static_cast<double>(rng() % 100) - 5.0};
    if (rng() % 3) row.chg = static_cast<double>(static_cast<int>(rng() % 21) - 10) / 4.0;
    if (rng() % 3) row.gap = -static_cast<double>(rng() % 7);
    if (rng() % 3) row.rvol = static_cast<double>(rng() % 40) / 8.0;
    if (rng() % 3) row.float_ = -static_cast<std::int64_t>(rng());
    if (rng() % 3) row.mcap = static_cast<double>(rng()) * 1e3;
    if (rng() % 4) row.sector = "Sector " + std::to_string(rng() % 6) + (rng() % 2 ? " with a long name" : "");
    // Names change now and then, some of them long, so old names pile up and are cleared away.
    if (rng() % 2) row.name = "Name of " + sym + std::string(rng() % 4 == 0 ? 300 : 0, 'x') + std::to_string(rng() % 3);
    // Some names are their own upper case, some grow when upper-cased.
    if (row.name && rng() % 5 == 0) row.name = rng() % 2 ? to_upper(*row.name) : "Straße " + row.name->str();
    row.vol = static_cast<std::int64_t>(rng() % 1000) - 10;
    row.hod = rng() % 2 ? -0.0 : 1.5;
    row.tc = static_cast<std::int64_t>(rng());
    row.vpm = -static_cast<std::int64_t>(rng() % 50);
    row.hodc = rng() % 5;
    row.dvol = static_cast<double>(rng() % 10'000);
    return row;
}

// Stores, replacements, replacements that change a few values of a row read back,
// batches and whole replacements (as a snapshot does), in random order against an
// ordered map: the same rows under the same symbols, one per symbol, and columns that
// follow them. The pools are large enough for the index to grow several times.
TEST(RowTable, ActsAsAMapFromSymbolToRowWithColumnsThatFollow) {
    for (const unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        RowTable table;
        Model model;
        const std::size_t pool = seed == 3 ? 20'000 : 300;
        for (int step = 0; step < 4000; ++step) {
            const std::string sym = pool_symbol(rng, pool);
            const unsigned op = rng() % 100;
            if (op < 70) {
                SymbolRow row = random_row(rng, sym);
                model[sym] = row;
                table.store(row);
            } else if (op < 85) {
                SymbolRow row = random_row(rng, sym);
                model[sym] = row;
                table.store_all({row});
            } else if (op < 92 && model.count(sym)) {
                const double chg = static_cast<double>(rng() % 9) - 4.0;
                model[sym].chg = chg;
                model[sym].sector = std::nullopt;
                SymbolRow row = table.at(sym);
                row.chg = chg;
                row.sector = std::nullopt;
                table.store(row);
            } else if (op < 97) {
                // A batch as an update brings it, symbols repeated within it too.
                std::vector<SymbolRow> batch;
                for (int i = 0, n = static_cast<int>(rng() % 40); i < n; ++i) {
                    batch.push_back(random_row(rng, pool_symbol(rng, pool)));
                    model[batch.back().sym.str()] = batch.back();
                }
                table.store_all(batch);
            } else if (op == 99) {
                RowTable fresh;
                Model fresh_model;
                for (int i = 0, n = static_cast<int>(rng() % 50); i < n; ++i) {
                    SymbolRow row = random_row(rng, pool_symbol(rng, pool));
                    fresh_model[row.sym.str()] = row;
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
        order.emplace_back(sym);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"M", "A", "Z", "B"}));
}

// A row read through the table follows a later store of its symbol, as a map's would;
// the rows built for callers end with the next stored message.
TEST(RowTable, RowReadFollowsAStoreOfItsSymbol) {
    RowTable table;
    table.store(SymbolRow{.sym = "A", .vol = 1});
    const SymbolRow* row = &table.at("A");
    table.store(SymbolRow{.sym = "A", .vol = 2});
    table.store(SymbolRow{.sym = "B", .vol = 3});
    EXPECT_EQ(row->vol, 2);
    EXPECT_EQ(&table.at("A"), row);
    table.store_all({SymbolRow{.sym = "A", .vol = 4}});
    EXPECT_EQ(table.at("A").vol, 4);
}

TEST(RowTable, CopiesAreIndependentAndCompareByContent) {
    RowTable a;
    a.store(SymbolRow{.sym = "A", .vol = 1});
    a.store(SymbolRow{.sym = "B", .vol = 2});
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
    EXPECT_LE(table.sectors().id_limit(), 5u);
    expect_columns_follow_rows(table);
}

}  // namespace
}  // namespace vornel
