#pragma once
// Rows for screen tests: only the fields a test names differ from a quiet default.
#include <cstdint>
#include <optional>
#include <string>

#include "state/app.hpp"

namespace vornel::testing {

inline SymbolRow symbol_row(std::string sym, double last = 10.0) {
    SymbolRow row;
    row.sym = std::move(sym);
    row.last = last;
    row.vol = 100;
    row.hod = last;
    row.dvol = 0.0;
    return row;
}

inline void add_row(App& app, const SymbolRow& row) { app.rows_by_symbol.store(row); }

}  // namespace vornel::testing
