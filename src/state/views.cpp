#include "state/views.hpp"

namespace vornel {
// Placeholder bodies so that users of the header link; replaced by the real views.
bool no_filter(const SymbolRow&) { return true; }
bool gainers_filter(const SymbolRow& row) { return row.chg.has_value() && *row.chg > 0.0; }
bool losers_filter(const SymbolRow& row) { return row.chg.has_value() && *row.chg < 0.0; }
bool hod_filter(const SymbolRow& row) { return row.hodc != 0; }
bool sorts_before(const SortSpec&, const SymbolRow&, const SymbolRow&) { return false; }
std::vector<const SymbolRow*> get_rows(const App&) { return {}; }
std::vector<const AhRow*> after_hours_rows(const App&) { return {}; }
std::size_t total_rows(const App&) { return 0; }
}  // namespace vornel
