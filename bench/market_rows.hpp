/*
 * Draws symbols first, then builds one row per symbol, passing one random engine by reference
 * through the draws of a set, so a row depends on the draws made before it. Updates take a
 * caller's symbol list and give it fresh rows, while after-hours rows are derived from a full set
 * of ordinary ones. Adding, removing or reordering a draw therefore changes the data measured for
 * a given seed.
 */
#pragma once
// Realistic scanner rows for benchmarks: distinct symbols of one to five
// letters, company names, sectors and every field filled, drawn from a fixed
// seed so each run measures the same data.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "state/rows.hpp"

namespace vornel::bench {

// Built on the first call and shared by reference afterwards. market_row takes its index range
// from the size, so a name added here changes which sectors a seed yields.
inline const std::vector<std::string>& sectors() {
    static const std::vector<std::string> names = {
        "Technology",
        "Health Care",
        "Financials",
        "Consumer Discretionary",
        "Communication Services",
        "Industrials",
        "Consumer Staples",
        "Energy",
        "Utilities",
        "Real Estate",
        "Materials",
    };
    return names;
}

// `count` distinct symbols, e.g. "QXR", "AB", "MZLKT".
inline std::vector<std::string> market_symbols(std::size_t count, std::uint64_t seed = 7) {
    std::mt19937_64 random(seed);
    // The weights stand for lengths 0 to 5 and sum to 28. Length 0 has weight 0, so no symbol is
    // empty, and three or four letters come up in 18 of 28 draws on average.
    std::discrete_distribution<int> length({0, 1, 6, 10, 8, 3});  // letters: mostly three or four
    std::uniform_int_distribution<int> letter(0, 25);
    std::unordered_set<std::string> seen;
    std::vector<std::string> symbols;
    symbols.reserve(count);
    // Counts the symbols kept, not the draws, because a repeat is dropped below. The loop can end
    // only while count is at most 12,356,630, the number of strings of one to five capitals.
    while (symbols.size() < count) {
        std::string sym;
        const int n = length(random);
        for (int i = 0; i < n; ++i) sym.push_back(static_cast<char>('A' + letter(random)));
        if (seen.insert(sym).second) symbols.push_back(sym);
    }
    return symbols;
}

inline std::string company_name(std::mt19937_64& random) {
    static const char* const first[] = {"Acme",   "Blue Ridge",  "Northwind", "Helios", "Quantum", "Summit",    "Pioneer",
                                        "Vertex", "Silver Lake", "Orion",     "Cobalt", "Harbor",  "Evergreen", "Atlas"};
    static const char* const second[] = {"Therapeutics", "Holdings",    "Energy", "Semiconductor", "Financial", "Industries",
                                         "Networks",     "Biosciences", "Motors", "Realty",        "Foods"};
    static const char* const suffix[] = {"Inc.", "Corp.", "Ltd.", "Group", "Co.", "plc"};
    std::uniform_int_distribution<std::size_t> a(0, std::size(first) - 1), b(0, std::size(second) - 1),
        c(0, std::size(suffix) - 1);
    return std::string(first[a(random)]) + " " + second[b(random)] + " " + suffix[c(random)];
}

// Prices and figures as a scanner shows them: cents and tenths, not long fractions.
inline double rounded(double value, double step) { return std::round(value / step) * step; }

inline SymbolRow market_row(const std::string& sym, std::mt19937_64& random, std::int64_t tick = 0) {
    std::lognormal_distribution<double> price(3.0, 1.2), volume(13.0, 1.8);
    std::normal_distribution<double> change(0.0, 4.0);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::uniform_int_distribution<std::size_t> sector(0, sectors().size() - 1);
    SymbolRow row;
    row.sym = sym;
    row.name = company_name(random);
    row.last = rounded(price(random), 0.01);
    row.chg = rounded(change(random), 0.01);
    // tick is added before dvol, tc and vpm are computed from the volume, so all of them move with
    // it.
    row.vol = static_cast<std::int64_t>(volume(random)) + tick;
    row.rvol = rounded(0.2 + 4.0 * unit(random), 0.01);
    row.float_ = static_cast<std::int64_t>(1e6 + unit(random) * 5e9);
    row.gap = rounded(change(random) / 2.0, 0.01);
    row.hod = rounded(row.last * (1.0 + unit(random) * 0.05), 0.01);
    row.hodc = static_cast<std::uint32_t>(unit(random) * 40);
    // The figures from here on need last, vol and float_ already set. With last 20.00 and vol
    // 390,000, dvol is 7,800,000, tc lies between 1,950 and 7,800, and vpm is 1,000.
    row.dvol = rounded(row.last * static_cast<double>(row.vol), 0.01);
    row.mcap = std::round(row.last * static_cast<double>(*row.float_));
    row.sector = sectors()[sector(random)];
    row.tc = static_cast<std::int64_t>(static_cast<double>(row.vol) / (50.0 + unit(random) * 150.0));
    row.vpm = row.vol / 390;
    return row;
}

// One row for each of `count` distinct symbols.
inline std::vector<SymbolRow> market_rows(std::size_t count, std::uint64_t seed = 42) {
    std::mt19937_64 random(seed);
    std::vector<SymbolRow> rows;
    rows.reserve(count);
    // The seed is not passed on to market_symbols, so two sets of the same count share their
    // symbols and order whatever their seeds.
    for (const std::string& sym : market_symbols(count)) rows.push_back(market_row(sym, random));
    return rows;
}

// Fresh rows for `count` symbols picked from `symbols`, as an update carries them.
inline std::vector<SymbolRow> market_update(const std::vector<std::string>& symbols, std::size_t count, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    // The upper bound is inclusive, hence the minus one. symbols must not be empty, since 0 - 1
    // would wrap to the largest size.
    std::uniform_int_distribution<std::size_t> pick(0, symbols.size() - 1);
    std::vector<SymbolRow> rows;
    rows.reserve(count);
    // Picks are made with replacement, so one update can carry the same symbol more than once. The
    // seed also serves as the tick that raises each volume.
    for (std::size_t i = 0; i < count; ++i)
        rows.push_back(market_row(symbols[pick(random)], random, static_cast<std::int64_t>(seed)));
    return rows;
}

inline std::vector<AhRow> after_hours_rows(std::size_t count, std::uint64_t seed = 43) {
    std::mt19937_64 random(seed);
    std::vector<AhRow> rows;
    for (const SymbolRow& row : market_rows(count, seed)) {
        // Each row gains about 8%: last 21.60 gives prev 20.00 and chg 8.00. Rounding to cents
        // shifts this for low prices: last 0.10 gives prev 0.09 and chg 11.11.
        const double prev = rounded(row.last / 1.08, 0.01);
        rows.push_back(AhRow{.sym = row.sym,
                             .name = row.name,
                             .last = row.last,
                             .prev = prev,
                             .chg = rounded((row.last - prev) / prev * 100.0, 0.01),
                             .vol = row.vol / 20,
                             .dvol = rounded(row.last * static_cast<double>(row.vol / 20), 0.01)});
    }
    return rows;
}

}  // namespace vornel::bench
