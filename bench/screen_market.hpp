#pragma once
// The market of the screen benchmarks: the realistic rows of market_rows.hpp in an App.
#include <cstddef>
#include <string>

#include "market_rows.hpp"
#include "state/app.hpp"

namespace vornel::bench {

inline App make_screen_market(std::size_t count, std::size_t max_rows) {
    App app = App::create(max_rows);
    app.connected = true;
    app.rows_by_symbol.reserve(count);
    for (const SymbolRow& row : market_rows(count)) app.rows_by_symbol.store(row);
    app.ah_rows = after_hours_rows(50);
    return app;
}

}  // namespace vornel::bench
