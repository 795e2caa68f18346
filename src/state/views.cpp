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

// The first eight bytes of the text, big-endian, zero-padded: byte-wise order
// of the prefix. Texts with the same prefix key are compared in full.
std::uint64_t prefix_bits(std::string_view text) {
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        bits <<= 8;
        if (i < text.size()) bits |= static_cast<unsigned char>(text[i]);
    }
    return bits;
}

std::uint64_t directed(const SortSpec& spec, std::uint64_t bits) { return spec.ascending ? bits : ~bits; }

double float_value(const SortSpec& spec, const std::optional<double>& value) {
    const double v = value.value_or(0.0);  // absent counts as 0
    return spec.by_abs ? std::fabs(v) : v;
}

std::uint64_t sort_bits(const SortSpec& spec, const SymbolRow& row) {
    switch (spec.key) {
        case SortKey::Volume: return directed(spec, ordered_bits(row.vol));
        case SortKey::Trades: return directed(spec, ordered_bits(row.tc));
        case SortKey::VolPerMin: return directed(spec, ordered_bits(row.vpm));
        case SortKey::HodCount: return directed(spec, row.hodc);
        case SortKey::Symbol: return directed(spec, prefix_bits(row.sym));
        case SortKey::ChangePct:
        case SortKey::Gap: {
            const double v = float_value(spec, spec.key == SortKey::Gap ? row.gap : row.chg);
            // Not a number cannot come from JSON; it still gets one consistent
            // place, after every number, so the order stays well defined.
            return std::isnan(v) ? kNotANumberKey : directed(spec, ordered_bits(v));
        }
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
    std::size_t position;  // in the map's iteration order: ties keep it (stable)
    const SymbolRow* row;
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

bool keep_in_view(const TabSpec& tab, Search& search, const SymbolRow& row) {
    return tab.filter(row) && row.last > 0.0 && search_matches(search, row.sym, row.name);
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
    Search search = prepare(app);

    std::vector<Keyed> kept;
    kept.reserve(app.rows_by_symbol.size());
    for (const auto& entry : app.rows_by_symbol) {
        const SymbolRow& row = entry.second;
        if (keep_in_view(tab, search, row)) kept.push_back({sort_bits(tab.sort, row), kept.size(), &row});
    }

    // Ordering by (key, position, and for symbols the whole text) is a total
    // order, so any sort by it gives the stable result.
    const SortSpec spec = tab.sort;
    auto before = [spec](const Keyed& a, const Keyed& b) {
        if (a.bits != b.bits) return a.bits < b.bits;
        if (spec.key == SortKey::Symbol) {
            const int order = symbol_order(spec, *a.row, *b.row);
            if (order != 0) return order < 0;
        }
        return a.position < b.position;
    };
    if (app.max_rows < kept.size() / 8) {
        // A short top of a long list (the usual cap): order only that top.
        const auto cap = static_cast<std::ptrdiff_t>(app.max_rows);
        std::partial_sort(kept.begin(), kept.begin() + cap, kept.end(), before);
    } else if (kept.size() >= 2) {
        radix_sort(kept);  // stable: equal keys keep their position
        if (spec.key == SortKey::Symbol) {
            // Equal prefix keys: order those runs by the whole symbol.
            for (auto run = kept.begin(); run != kept.end();) {
                auto end = std::find_if(run, kept.end(), [&](const Keyed& k) { return k.bits != run->bits; });
                if (end - run > 1) std::sort(run, end, before);
                run = end;
            }
        }
    }
    if (kept.size() > app.max_rows) kept.resize(app.max_rows);  // the cap keeps the top of the order

    std::vector<const SymbolRow*> rows;
    rows.reserve(kept.size());
    for (const Keyed& k : kept) rows.push_back(k.row);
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
    Search search = prepare(app);
    if (app.tab == kAfterHoursTab) {
        return static_cast<std::size_t>(std::count_if(app.ah_rows.begin(), app.ah_rows.end(), [&](const AhRow& row) {
            return search_matches(search, row.sym, row.name);
        }));
    }
    if (app.tab >= tab_table.size()) return 0;
    // The length of get_rows without building and sorting it: the kept rows, capped.
    const TabSpec& tab = tab_table[app.tab];
    std::size_t count = 0;
    for (const auto& entry : app.rows_by_symbol)
        if (keep_in_view(tab, search, entry.second)) ++count;
    return std::min(count, app.max_rows);
}

}  // namespace vornel
