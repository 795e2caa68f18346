#include "state/views.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <bit>
#include <cmath>
#include <limits>

#include "state/search.hpp"

namespace vornel {

bool no_filter(const SymbolRow&) { return true; }
bool gainers_filter(const SymbolRow& row) { return row.chg.has_value() && *row.chg > 0.0; }
bool losers_filter(const SymbolRow& row) { return row.chg.has_value() && *row.chg < 0.0; }
bool hod_filter(const SymbolRow& row) { return row.hodc != 0; }

namespace {

constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;
constexpr std::uint64_t kNotANumberKey = std::numeric_limits<std::uint64_t>::max();

// Every sort value is mapped to an unsigned key whose order is the order of the
// view: smaller key first. Sorting on plain integers keeps the comparison a
// strict weak ordering by construction and is cheap on large views.
std::uint64_t ordered_bits(std::int64_t value) { return static_cast<std::uint64_t>(value) ^ kSignBit; }

std::uint64_t ordered_bits(double value) {
    if (value == 0.0) value = 0.0;  // -0.0 equals 0.0
    const auto bits = std::bit_cast<std::uint64_t>(value);
    return (bits & kSignBit) ? ~bits : bits | kSignBit;
}

std::uint64_t directed(const SortSpec& spec, std::uint64_t bits) { return spec.ascending ? bits : ~bits; }

// The key of a float value (absent counted as 0.0 already).
std::uint64_t float_bits(const SortSpec& spec, double v) {
    if (spec.by_abs) v = std::fabs(v);
    // Not a number cannot come from JSON; it still gets one consistent place,
    // after every number, so the order stays well defined.
    return std::isnan(v) ? kNotANumberKey : directed(spec, ordered_bits(v));
}

std::uint64_t sort_bits(const SortSpec& spec, const SymbolRow& row) {
    switch (spec.key) {
        case SortKey::Volume: return directed(spec, ordered_bits(row.vol));
        case SortKey::Trades: return directed(spec, ordered_bits(row.tc));
        case SortKey::VolPerMin: return directed(spec, ordered_bits(row.vpm));
        case SortKey::HodCount: return directed(spec, row.hodc);
        case SortKey::Symbol: return directed(spec, symbol_prefix(row.sym));
        case SortKey::ChangePct: return float_bits(spec, row.chg.value_or(0.0));
        case SortKey::Gap: return float_bits(spec, row.gap.value_or(0.0));
    }
    return 0;
}

// The same key from the columns of a slot.
std::uint64_t sort_bits(const SortSpec& spec, const RowColumns& c, std::size_t slot) {
    switch (spec.key) {
        case SortKey::Volume: return directed(spec, ordered_bits(c.vol[slot]));
        case SortKey::Trades: return directed(spec, ordered_bits(c.tc[slot]));
        case SortKey::VolPerMin: return directed(spec, ordered_bits(c.vpm[slot]));
        case SortKey::HodCount: return directed(spec, c.hodc[slot]);
        case SortKey::Symbol: return directed(spec, c.sym_prefix[slot]);
        case SortKey::ChangePct: return float_bits(spec, c.chg[slot]);
        case SortKey::Gap: return float_bits(spec, c.gap[slot]);
    }
    return 0;
}

// Full symbol comparison after equal prefix keys; -1, 0 or 1 in view order.
int symbol_order(const SortSpec& spec, const SymbolRow& a, const SymbolRow& b) {
    const int c = std::string_view(a.sym).compare(b.sym);  // char_traits<char> compares as unsigned char
    const int sign = (c > 0) - (c < 0);
    return spec.ascending ? sign : -sign;
}

struct Keyed {
    std::uint64_t bits;
    std::uint32_t slot;  // slots run in iteration order: ties keep it (stable)
};

// Stable LSD radix sort on `bits`, a byte at a time; a byte that is the same in
// every key is skipped. Linear in the number of rows.
void radix_sort(std::vector<Keyed>& keyed) {
    constexpr int kBytes = 8;
    std::array<std::array<std::size_t, 256>, kBytes> counts{};
    for (const Keyed& k : keyed)
        for (int b = 0; b < kBytes; ++b) ++counts[b][(k.bits >> (8 * b)) & 0xFF];
    std::vector<Keyed> scratch(keyed.size());
    for (int b = 0; b < kBytes; ++b) {
        auto& count = counts[b];
        if (std::find(count.begin(), count.end(), keyed.size()) != count.end()) continue;
        std::size_t offset = 0;
        for (auto& c : count) offset += std::exchange(c, offset);
        for (const Keyed& k : keyed) scratch[count[(k.bits >> (8 * b)) & 0xFF]++] = k;
        keyed.swap(scratch);
    }
}

Search prepare(const App& app) { return prepare_search(app.search_query); }

// The four filters of the tab table read from the columns; any other filter is asked
// of the row itself.
enum class ColumnFilter : std::uint8_t { None, Gainers, Losers, Hod, OfRow };

ColumnFilter column_filter(bool (*filter)(const SymbolRow&)) {
    if (filter == no_filter) return ColumnFilter::None;
    if (filter == gainers_filter) return ColumnFilter::Gainers;
    if (filter == losers_filter) return ColumnFilter::Losers;
    if (filter == hod_filter) return ColumnFilter::Hod;
    return ColumnFilter::OfRow;
}

// Calls `keep(slot)` for every slot of the view of `tab`, in slot order: the filter
// accepts it, its `last` is above 0 and it matches the search.
template <class Keep>
void for_each_kept(const App& app, const TabSpec& tab, Keep&& keep) {
    const RowTable& table = app.rows_by_symbol;
    const RowColumns& c = table.columns();
    Search search = prepare(app);
    const bool searching = !search.query.empty();
    const ColumnFilter filter = column_filter(tab.filter);
    const std::size_t n = table.size();
    for (std::size_t slot = 0; slot < n; ++slot) {
        bool pass = true;
        switch (filter) {
            case ColumnFilter::None: break;
            case ColumnFilter::Gainers: pass = (c.presence[slot] & RowColumns::kHasChg) && c.chg[slot] > 0.0; break;
            case ColumnFilter::Losers: pass = (c.presence[slot] & RowColumns::kHasChg) && c.chg[slot] < 0.0; break;
            case ColumnFilter::Hod: pass = c.hodc[slot] != 0; break;
            case ColumnFilter::OfRow: pass = tab.filter(table.row(slot)); break;
        }
        if (!pass || !(c.last[slot] > 0.0)) continue;
        if (searching) {
            const SymbolRow& row = table.row(slot);
            if (!search_matches(search, row.sym, row.name)) continue;
        }
        keep(slot);
    }
}

// Ordering by (key, for symbols the whole text, slot) is a total order, so any
// sort by it gives the stable result.
struct ViewOrder {
    const RowTable* table;
    SortSpec spec;
    bool operator()(const Keyed& a, const Keyed& b) const {
        if (a.bits != b.bits) return a.bits < b.bits;
        if (spec.key == SortKey::Symbol) {
            const int order = symbol_order(spec, table->row(a.slot), table->row(b.slot));
            if (order != 0) return order < 0;
        }
        return a.slot < b.slot;
    }
};

// The first `cap` kept rows in view order, selected in one pass: a row enters only
// when it comes before the last of the best found so far. Cheap when the cap is
// short beside the market, whatever the order of the rows.
std::vector<Keyed> top_of_view(const App& app, const TabSpec& tab, std::size_t cap) {
    const RowColumns& c = app.rows_by_symbol.columns();
    const ViewOrder before{&app.rows_by_symbol, tab.sort};
    std::vector<Keyed> heap;  // a max-heap by view order: the front is the last of the best
    heap.reserve(cap);
    if (cap == 0) return heap;
    for_each_kept(app, tab, [&](std::size_t slot) {
        const Keyed k{sort_bits(tab.sort, c, slot), static_cast<std::uint32_t>(slot)};
        if (heap.size() < cap) {
            heap.push_back(k);
            std::push_heap(heap.begin(), heap.end(), before);
        } else if (k.bits <= heap.front().bits && before(k, heap.front())) {
            std::pop_heap(heap.begin(), heap.end(), before);
            heap.back() = k;
            std::push_heap(heap.begin(), heap.end(), before);
        }
    });
    std::sort_heap(heap.begin(), heap.end(), before);
    return heap;
}

// Every kept row in view order, then cut to `cap`.
std::vector<Keyed> whole_view(const App& app, const TabSpec& tab, std::size_t cap) {
    const RowColumns& c = app.rows_by_symbol.columns();
    std::vector<Keyed> kept;
    kept.reserve(app.rows_by_symbol.size());
    for_each_kept(app, tab, [&](std::size_t slot) {
        kept.push_back({sort_bits(tab.sort, c, slot), static_cast<std::uint32_t>(slot)});
    });
    if (kept.size() >= 2) {
        radix_sort(kept);  // stable: equal keys keep their slot order
        if (tab.sort.key == SortKey::Symbol) {
            // Equal prefix keys: order those runs by the whole symbol.
            const ViewOrder before{&app.rows_by_symbol, tab.sort};
            for (auto run = kept.begin(); run != kept.end();) {
                auto end = std::find_if(run, kept.end(), [&](const Keyed& k) { return k.bits != run->bits; });
                if (end - run > 1) std::sort(run, end, before);
                run = end;
            }
        }
    }
    if (kept.size() > cap) kept.resize(cap);  // the cap keeps the top of the order
    return kept;
}

}  // namespace

bool sorts_before(const SortSpec& spec, const SymbolRow& a, const SymbolRow& b) {
    const std::uint64_t ka = sort_bits(spec, a);
    const std::uint64_t kb = sort_bits(spec, b);
    if (ka != kb || spec.key != SortKey::Symbol) return ka < kb;
    return symbol_order(spec, a, b) < 0;
}

std::vector<const SymbolRow*> get_rows(const App& app) {
    if (app.tab >= tab_table.size()) return {};
    const TabSpec& tab = tab_table[app.tab];
    // A short cap (the usual case) is selected in one pass; a long one sorts the whole view.
    const bool short_cap = app.max_rows < app.rows_by_symbol.size() / 8;
    const std::vector<Keyed> kept = short_cap ? top_of_view(app, tab, app.max_rows)
                                              : whole_view(app, tab, app.max_rows);
    std::vector<const SymbolRow*> rows;
    rows.reserve(kept.size());
    for (const Keyed& k : kept) rows.push_back(&app.rows_by_symbol.row(k.slot));
    return rows;
}

std::vector<const AhRow*> after_hours_rows(const App& app) {
    Search search = prepare(app);
    std::vector<const AhRow*> rows;
    for (const AhRow& row : app.ah_rows)
        if (search_matches(search, row.sym, row.name)) rows.push_back(&row);
    return rows;
}

std::size_t total_rows(const App& app) {
    if (app.tab == kAfterHoursTab) {
        Search search = prepare(app);
        return static_cast<std::size_t>(std::count_if(app.ah_rows.begin(), app.ah_rows.end(), [&](const AhRow& row) {
            return search_matches(search, row.sym, row.name);
        }));
    }
    if (app.tab >= tab_table.size()) return 0;
    // The length of get_rows without building and sorting it: the kept rows, capped.
    std::size_t count = 0;
    for_each_kept(app, tab_table[app.tab], [&](std::size_t) { ++count; });
    return std::min(count, app.max_rows);
}

}  // namespace vornel
