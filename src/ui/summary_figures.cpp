#include "ui/summary_figures.hpp"

#include <array>
#include <cmath>
#include <unordered_map>

#include "term/text.hpp"

namespace vornel {

namespace {

// True when key a is shown before key b: larger first, NaN after every number.
template <class K>
bool ranks_above(K a, K b) {
    if constexpr (std::is_floating_point_v<K>) {
        if (std::isnan(a)) return false;
        if (std::isnan(b)) return true;
    }
    return a > b;
}

// The first N items by key, largest first; among equal keys the one offered first
// stays ahead, as a stable sort of all items would leave them.
template <class K, class Item, std::size_t N>
class TopN {
public:
    void offer(K key, Item item) {
        if (size_ == N && !ranks_above(key, keys_[N - 1])) return;
        std::size_t pos = size_ < N ? size_ : N - 1;
        while (pos > 0 && ranks_above(key, keys_[pos - 1])) {
            keys_[pos] = keys_[pos - 1];
            items_[pos] = items_[pos - 1];
            --pos;
        }
        keys_[pos] = key;
        items_[pos] = item;
        if (size_ < N) ++size_;
    }
    std::size_t size() const { return size_; }
    K key(std::size_t i) const { return keys_[i]; }
    const Item& item(std::size_t i) const { return items_[i]; }

private:
    std::array<K, N> keys_{};
    std::array<Item, N> items_{};
    std::size_t size_ = 0;
};

struct SectorSum {
    double sum = 0.0;  // added in the order the rows are visited
    std::size_t count = 0;
};

}  // namespace

SummaryFigures summarize(const App& app) {
    SummaryFigures out;
    TopN<double, const SymbolRow*, kSummaryListLength> leaders;
    TopN<std::uint32_t, const SymbolRow*, kSummaryListLength> hod;
    std::unordered_map<std::string_view, SectorSum> sectors;

    for (const auto& [key, row] : app.rows_by_symbol) {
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
    for (std::size_t i = 0; i < leaders.size(); ++i) out.leaders.push_back({leaders.item(i)->sym, leaders.key(i)});
    for (std::size_t i = 0; i < hod.size(); ++i) out.hod_top.push_back({hod.item(i)->sym, hod.key(i)});
    return out;
}

std::string_view cut_to_bytes(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    std::size_t end = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        term::next_code_point(text, pos);
        if (pos > max_bytes) break;
        end = pos;
    }
    return text.substr(0, end);
}

}  // namespace vornel
