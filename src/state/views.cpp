#include "state/views.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <utility>

#include "state/radix_sort.hpp"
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

}  // namespace

std::uint64_t sort_key(const SortSpec& spec, const SymbolRow& row) {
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

namespace {

// Calls `with(key_of)` with the function that gives the same key from entry i of a
// block of slots, chosen once so a pass over every slot runs without a switch per row.
// The functions hold what they need by value, so a pass keeps it in registers.
template <class With>
void with_block_key(const SortSpec& spec, With&& with) {
    using B = RowBlock;
    const std::uint64_t flip = spec.ascending ? 0 : ~std::uint64_t{0};
    const SortSpec floats = spec;
    switch (spec.key) {
        case SortKey::Volume: return with([flip](const B& b, std::size_t i) { return ordered_bits(b.vol[i]) ^ flip; });
        case SortKey::Trades: return with([flip](const B& b, std::size_t i) { return ordered_bits(b.tc[i]) ^ flip; });
        case SortKey::VolPerMin: return with([flip](const B& b, std::size_t i) { return ordered_bits(b.vpm[i]) ^ flip; });
        case SortKey::HodCount: return with([flip](const B& b, std::size_t i) { return std::uint64_t{b.hodc[i]} ^ flip; });
        case SortKey::Symbol: return with([flip](const B& b, std::size_t i) { return b.sym_prefix[i] ^ flip; });
        case SortKey::ChangePct: return with([floats](const B& b, std::size_t i) { return float_bits(floats, b.chg[i]); });
        case SortKey::Gap: return with([floats](const B& b, std::size_t i) { return float_bits(floats, b.gap[i]); });
    }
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

Search prepare(const App& app) { return prepare_search(app.search_query); }

// The filter of a view with `last` above 0, from the columns: the flags a row needs
// and, for the gainers and losers, the sign its change must have. The four filters of
// the tab table are read so; any other filter is asked of the row itself.
struct ColumnFilter {
    std::uint8_t required = RowBlock::kPriced;
    int chg_sign = 0;  // 1: chg > 0; -1: chg < 0; 0: no test
    bool ask_row = false;
};

ColumnFilter column_filter(bool (*filter)(const SymbolRow&)) {
    using C = RowBlock;
    if (filter == no_filter) return {C::kPriced};
    if (filter == gainers_filter) return {C::kPriced | C::kHasChg, 1};
    if (filter == losers_filter) return {C::kPriced | C::kHasChg, -1};
    if (filter == hod_filter) return {C::kPriced | C::kHod};
    return {C::kPriced, 0, true};
}

// Calls `keep(slot, key)` for the entries of one block that pass a filter of flags
// and change sign alone: the pass of nearly every frame, its tests in registers.
template <class KeyOf, class Keep>
void keep_in_block(const RowBlock& b, std::size_t first, std::size_t count, std::uint8_t required, int chg_sign,
                   KeyOf key_of, Keep&& keep) {
    for (std::size_t i = 0; i < count; ++i) {
        if ((b.flags[i] & required) != required) continue;
        if (chg_sign > 0 && !(b.chg[i] > 0.0)) continue;
        if (chg_sign < 0 && !(b.chg[i] < 0.0)) continue;
        keep(first + i, key_of(b, i));
    }
}

// True when the row of `slot`, entry `entry` of block `b`, matches the search: rows whose
// texts lack a byte pair of the query are passed over by one test, the rest compared where
// they are stored.
bool slot_matches(const RowTable& table, const RowBlock& b, std::size_t entry, const Search& search, std::size_t slot) {
    if (!b.text_pairs[entry].holds(search.pairs)) return false;
    return search_matches_upper(search, table.sym(slot), table.upper_name(slot));
}

// Takes every key: the whole view is wanted.
struct EveryKey {
    bool operator()(std::uint64_t) const { return true; }
};

// Calls `keep(slot, key)` for every slot of the view of `tab`, in slot order: the
// filter accepts it, its `last` is above 0 and it matches the search. A row whose key
// `wanted` turns down is never offered, and the search is not asked about it.
template <class Keep, class Wanted = EveryKey>
void for_each_kept(const App& app, const TabSpec& tab, Keep&& keep, const Wanted& wanted = {}) {
    const RowTable& table = app.rows_by_symbol;
    const Search search = prepare(app);
    const bool searching = !search.query.empty();
    const ColumnFilter filter = column_filter(tab.filter);
    with_block_key(tab.sort, [&](auto key_of) {
        table.for_each_block([&](const RowBlock& b, std::size_t first, std::size_t count) {
            if (!searching && !filter.ask_row) {
                keep_in_block(b, first, count, filter.required, filter.chg_sign, key_of, keep);
                return;
            }
            // Narrowed by the search or by a filter of the row: each kept row asked too,
            // once its key is one the caller still wants.
            keep_in_block(b, first, count, filter.required, filter.chg_sign, key_of,
                          [&](std::size_t slot, std::uint64_t bits) {
                              if (!wanted(bits)) return;
                              if (filter.ask_row && !tab.filter(table.row(slot))) return;
                              if (searching && !slot_matches(table, b, slot - first, search, slot)) return;
                              keep(slot, bits);
                          });
        });
    });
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

// The first `cap` rows offered, in view order, kept in one pass: a row enters only
// when it comes before the last of the best found so far. Cheap when the cap is short
// beside the market, whatever the order of the rows: most rows are turned away by one
// comparison with the key of that last row.
class TopRows {
public:
    TopRows(const RowTable& table, const SortSpec& spec, std::size_t cap)
        : before_{&table, spec}, ties_by_text_(spec.key == SortKey::Symbol), cap_(cap) {
        heap_.reserve(cap);
    }

    // False when a row of this key, offered now, could not enter: the rows kept are all
    // before it. On equal keys a later slot comes after, except that symbols sharing
    // their first eight bytes are told apart by the rest.
    bool could_enter(std::uint64_t bits) const {
        return !(full_ && (bits > last_bits_ || (bits == last_bits_ && !ties_by_text_)));
    }

    // Rows are offered in slot order.
    void offer(std::size_t slot, std::uint64_t bits) {
        if (could_enter(bits)) admit(Keyed{bits, static_cast<std::uint32_t>(slot)});
    }

    // The rows kept, best first.
    std::vector<Keyed> take() {
        std::sort_heap(heap_.begin(), heap_.end(), before_);
        return std::move(heap_);
    }

private:
    [[gnu::noinline]] void admit(const Keyed& k) {
        if (cap_ == 0) return;
        if (heap_.size() < cap_) {
            heap_.push_back(k);
            std::push_heap(heap_.begin(), heap_.end(), before_);
        } else if (before_(k, heap_.front())) {
            std::pop_heap(heap_.begin(), heap_.end(), before_);
            heap_.back() = k;
            std::push_heap(heap_.begin(), heap_.end(), before_);
        }
        full_ = heap_.size() == cap_;
        last_bits_ = heap_.front().bits;
    }

    ViewOrder before_;
    bool ties_by_text_;
    std::size_t cap_;
    bool full_ = false;
    std::uint64_t last_bits_ = 0;
    std::vector<Keyed> heap_;  // a max-heap by view order: the front is the last of the best
};

std::vector<Keyed> top_of_view(const App& app, const TabSpec& tab, std::size_t cap) {
    TopRows top(app.rows_by_symbol, tab.sort, cap);
    // Only a row that could still enter is matched against the search.
    if (cap > 0)
        for_each_kept(
            app, tab, [&](std::size_t slot, std::uint64_t bits) { top.offer(slot, bits); },
            [&](std::uint64_t bits) { return top.could_enter(bits); });
    return top.take();
}

// Every kept row in view order, then cut to `cap`.
std::vector<Keyed> whole_view(const App& app, const TabSpec& tab, std::size_t cap) {
    std::vector<Keyed> kept;
    kept.reserve(app.rows_by_symbol.size());
    for_each_kept(app, tab, [&](std::size_t slot, std::uint64_t bits) {
        kept.push_back({bits, static_cast<std::uint32_t>(slot)});
    });
    if (kept.size() >= 2) {
        radix_sort_by_bits(kept);  // stable: equal keys keep their slot order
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
    const std::uint64_t ka = sort_key(spec, a);
    const std::uint64_t kb = sort_key(spec, b);
    if (ka != kb || spec.key != SortKey::Symbol) return ka < kb;
    return symbol_order(spec, a, b) < 0;
}

std::vector<std::uint32_t> view_slots(const App& app) {
    if (app.tab >= kTabTable.size()) return {};
    const TabSpec& tab = kTabTable[app.tab];
    // A short cap (the usual case) is selected in one pass; a long one sorts the whole view.
    const bool short_cap = app.max_rows < app.rows_by_symbol.size() / 8;
    const std::vector<Keyed> kept = short_cap ? top_of_view(app, tab, app.max_rows) : whole_view(app, tab, app.max_rows);
    std::vector<std::uint32_t> slots;
    slots.reserve(kept.size());
    for (const Keyed& k : kept) slots.push_back(k.slot);
    return slots;
}

std::vector<const SymbolRow*> get_rows(const App& app) {
    const std::vector<std::uint32_t> slots = view_slots(app);
    std::vector<const SymbolRow*> rows;
    rows.reserve(slots.size());
    for (const std::uint32_t slot : slots) rows.push_back(&app.rows_by_symbol.row(slot));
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
    if (app.tab >= kTabTable.size()) return 0;
    // The length of get_rows without building and sorting it: the kept rows, capped.
    std::size_t count = 0;
    for_each_kept(app, kTabTable[app.tab], [&](std::size_t, std::uint64_t) { ++count; });
    return std::min(count, app.max_rows);
}

}  // namespace vornel
