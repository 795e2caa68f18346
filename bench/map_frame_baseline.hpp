#pragma once
// The baseline of the frame benchmarks: the rows kept as they were before the column
// layout, one hash-map node per symbol, and the view and summary figures computed by
// walking those nodes, as the program did then. Frozen here so every run measures the
// new layout beside the old one on the same machine and data.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "state/radix_sort.hpp"
#include "state/search.hpp"
#include "state/summary_figures.hpp"
#include "state/top_n.hpp"
#include "state/views.hpp"

namespace vornel::bench {

using RowMap = std::unordered_map<std::string, SymbolRow>;

inline RowMap row_map(const std::vector<SymbolRow>& rows) {
    RowMap map;
    map.reserve(rows.size());
    for (const SymbolRow& row : rows) map.insert_or_assign(row.sym.str(), row);
    return map;
}

namespace map_baseline {

struct Keyed {
    std::uint64_t bits;
    std::size_t position;
    const SymbolRow* row;
};

// get_rows over the map: walk every node, key the kept rows, order the top (or all).
inline std::vector<const SymbolRow*> get_rows(const RowMap& rows, const App& view) {
    const TabSpec& tab = kTabTable[view.tab];
    Search search = prepare_search(view.search_query);
    std::vector<Keyed> kept;
    kept.reserve(rows.size());
    for (const auto& entry : rows) {
        const SymbolRow& row = entry.second;
        if (tab.filter(row) && row.last > 0.0 && search_matches(search, row.sym, row.name))
            kept.push_back({sort_key(tab.sort, row), kept.size(), &row});
    }
    const SortSpec spec = tab.sort;
    auto before = [spec](const Keyed& a, const Keyed& b) {
        if (a.bits != b.bits) return a.bits < b.bits;
        if (spec.key == SortKey::Symbol && a.row->sym != b.row->sym) return spec.ascending == (a.row->sym < b.row->sym);
        return a.position < b.position;
    };
    if (view.max_rows < kept.size() / 8) {
        const auto cap = static_cast<std::ptrdiff_t>(view.max_rows);
        std::partial_sort(kept.begin(), kept.begin() + cap, kept.end(), before);
    } else if (kept.size() >= 2) {
        radix_sort_by_bits(kept);
        if (spec.key == SortKey::Symbol) {
            for (auto run = kept.begin(); run != kept.end();) {
                auto end = std::find_if(run, kept.end(), [&](const Keyed& k) { return k.bits != run->bits; });
                if (end - run > 1) std::sort(run, end, before);
                run = end;
            }
        }
    }
    if (kept.size() > view.max_rows) kept.resize(view.max_rows);
    std::vector<const SymbolRow*> out;
    out.reserve(kept.size());
    for (const Keyed& k : kept) out.push_back(k.row);
    return out;
}

// summarize over the map: one walk, the sectors gathered in a map by their text.
inline SummaryFigures summarize(const RowMap& rows) {
    struct SectorSum {
        double sum = 0.0;
        std::size_t count = 0;
    };
    SummaryFigures out;
    TopN<double, const SymbolRow*, kSummaryListLength> leaders;
    TopN<std::uint32_t, const SymbolRow*, kSummaryListLength> hod;
    std::unordered_map<std::string_view, SectorSum> sectors;
    for (const auto& [key, row] : rows) {
        if (row.last > 0.0) {
            ++out.priced;
            leaders.offer(row.dvol, &row);
        }
        if (row.chg) {
            if (*row.chg > 0.0) ++out.up;
            if (*row.chg < 0.0) ++out.down;
            if (row.sector) {
                SectorSum& s = sectors[*row.sector];
                s.sum += *row.chg;
                ++s.count;
            }
        }
        if (row.hodc != 0) {
            ++out.hod_count;
            hod.offer(row.hodc, &row);
        }
    }
    const std::size_t moved = out.up + out.down;
    out.flat = out.priced > moved ? out.priced - moved : 0;
    TopN<double, std::pair<std::string_view, double>, kSummaryListLength> top_sectors;
    for (const auto& [sector, s] : sectors) {
        const double average = s.sum / static_cast<double>(s.count);
        top_sectors.offer(std::fabs(average), {sector, average});
    }
    for (std::size_t i = 0; i < top_sectors.size(); ++i)
        out.sectors.push_back({std::string(top_sectors.item(i).first), top_sectors.item(i).second});
    for (std::size_t i = 0; i < leaders.size(); ++i) out.leaders.push_back({leaders.item(i)->sym.str(), leaders.key(i)});
    for (std::size_t i = 0; i < hod.size(); ++i) out.hod_top.push_back({hod.item(i)->sym.str(), hod.key(i)});
    return out;
}

}  // namespace map_baseline
}  // namespace vornel::bench
