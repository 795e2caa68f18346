#pragma once
// A simulated market for the screen benchmarks: symbols of 1 to 5 capitals, prices,
// changes, volumes, sectors and HOD counts spread as a scanner sees them. Seeded, so
// every run measures the same rows.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <string>

#include "state/app.hpp"

namespace vornel::bench {

inline App make_screen_market(std::size_t count, std::size_t max_rows) {
    static const char* const sectors[] = {"Technology", "Healthcare", "Financial Services", "Energy", "Utilities",
                                          "Consumer Cyclical", "Industrials", "Basic Materials", "Real Estate",
                                          "Communication Services", "Consumer Defensive"};
    std::mt19937_64 random(7);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    App app = App::create(max_rows);
    app.connected = true;
    app.rows_by_symbol.reserve(count);
    while (app.rows_by_symbol.size() < count) {
        SymbolRow row;
        for (std::size_t k = 0, len = 1 + pick(5); k < len; ++k) row.sym += static_cast<char>('A' + pick(26));
        row.name = row.sym + " Holdings";
        row.last = pick(50) ? 0.5 + static_cast<double>(pick(50000)) / 100.0 : 0.0;
        if (pick(10)) row.chg = (static_cast<double>(pick(4001)) - 2000.0) / 100.0;
        row.vol = static_cast<std::int64_t>(pick(50'000'000));
        if (pick(8)) row.rvol = static_cast<double>(pick(500)) / 100.0;
        if (pick(10)) row.gap = (static_cast<double>(pick(2001)) - 1000.0) / 100.0;
        row.hod = row.last * 1.05;
        row.hodc = static_cast<std::uint32_t>(pick(4) ? 0 : pick(30));
        row.dvol = row.last * static_cast<double>(row.vol);
        if (pick(6)) row.sector = sectors[pick(std::size(sectors))];
        row.tc = static_cast<std::int64_t>(pick(200'000));
        row.vpm = static_cast<std::int64_t>(pick(1'000'000));
        std::string key = row.sym;
        app.rows_by_symbol.emplace(std::move(key), std::move(row));
    }
    return app;
}

}  // namespace vornel::bench
