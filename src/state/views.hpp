#pragma once
// The nine views of the client: eight scanner views (the tab table) over
// `rows_by_symbol` and the after-hours view over `ah_rows`, each narrowed by
// the search text. Nothing here changes App; every call recomputes its view.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "state/app.hpp"
#include "state/rows.hpp"

namespace vornel {

enum class SortKey : std::uint8_t { Volume, ChangePct, Gap, Trades, HodCount, VolPerMin, Symbol };

struct SortSpec {
    SortKey key;
    bool ascending;  // true: smallest first
    bool by_abs;     // compare absolute values (float keys only)
};

struct TabSpec {
    std::string_view label;
    bool (*filter)(const SymbolRow&);
    SortSpec sort;
};

bool no_filter(const SymbolRow& row);
bool gainers_filter(const SymbolRow& row);  // chg present and above 0
bool losers_filter(const SymbolRow& row);   // chg present and below 0
bool hod_filter(const SymbolRow& row);      // hodc not 0

inline constexpr std::array<TabSpec, 8> kTabTable{{
    {"1:Volume", no_filter, {SortKey::Volume, false, false}},
    {"2:Gainers", gainers_filter, {SortKey::ChangePct, false, false}},
    {"3:Losers", losers_filter, {SortKey::ChangePct, true, false}},
    {"4:Gaps", no_filter, {SortKey::Gap, false, true}},
    {"5:Active", no_filter, {SortKey::Trades, false, false}},
    {"6:HOD", hod_filter, {SortKey::HodCount, false, false}},
    {"7:Vol/Min", no_filter, {SortKey::VolPerMin, false, false}},
    {"8:All", no_filter, {SortKey::Symbol, true, false}},
}};

// The `tab` value of the after-hours view, which has no entry in the tab table.
inline constexpr std::size_t kAfterHoursTab = 8;

// The unsigned key whose order is the order of `spec`: a smaller key comes first. Equal
// keys are equal rows, except for `Symbol`, whose key holds the first eight bytes of
// the symbol: rows with equal keys are then ordered by the whole symbol.
std::uint64_t sort_key(const SortSpec& spec, const SymbolRow& row);

// True when row `a` comes before row `b` in the order of `spec`. A strict weak
// ordering for every input: a float key that is not a number sorts after all
// numbers in either direction.
bool sorts_before(const SortSpec& spec, const SymbolRow& a, const SymbolRow& b);

// The rows of scanner view `app.tab` (0..7): filtered, with `last` above 0,
// matching the search, stably sorted and cut to `max_rows`. The pointers point
// into `app.rows_by_symbol` and are valid only while the App lock is held.
// Empty for a `tab` outside the tab table.
std::vector<const SymbolRow*> get_rows(const App& app);

// The rows of get_rows as slots of `app.rows_by_symbol`, in the same order, without
// reading the rows themselves (a caller that shows a window reads only its rows).
std::vector<std::uint32_t> view_slots(const App& app);

// The entries of `ah_rows` that match the search, in list order (no filter,
// no sort, no cap). Same pointer validity as get_rows.
std::vector<const AhRow*> after_hours_rows(const App& app);

// Number of rows of the current view: the matching after-hours rows for
// `tab` 8, otherwise the length of get_rows(app).
std::size_t total_rows(const App& app);

}  // namespace vornel
