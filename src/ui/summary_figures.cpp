#include "ui/summary_figures.hpp"

#include <array>
#include <cmath>
#include <vector>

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
    const RowTable& table = app.rows_by_symbol;
    const RowColumns& c = table.columns();
    TopN<double, std::uint32_t, kSummaryListLength> leaders;
    TopN<std::uint32_t, std::uint32_t, kSummaryListLength> hod;
    // One sum per sector number: the rows of a sector are added in the order visited.
    std::vector<SectorSum> sectors(c.sectors.id_limit());

    const std::size_t n = table.size();
    for (std::size_t slot = 0; slot < n; ++slot) {
        const auto s = static_cast<std::uint32_t>(slot);
        if (c.last[slot] > 0.0) {
            ++out.priced;
            leaders.offer(c.dvol[slot], s);
        }
        if (c.presence[slot] & RowColumns::kHasChg) {
            const double chg = c.chg[slot];
            out.up += chg > 0.0;
            out.down += chg < 0.0;
            if (c.sector[slot] != kNoSector) {
                SectorSum& sum = sectors[c.sector[slot]];
                sum.sum += chg;
                ++sum.count;
            }
        }
        if (c.hodc[slot] != 0) {
            ++out.hod_count;
            hod.offer(c.hodc[slot], s);
        }
    }
    const std::size_t moved = out.up + out.down;
    out.flat = out.priced > moved ? out.priced - moved : 0;

    TopN<double, std::pair<std::uint32_t, double>, kSummaryListLength> top_sectors;
    for (std::uint32_t id = 0; id < sectors.size(); ++id) {
        const SectorSum& s = sectors[id];
        if (s.count == 0) continue;
        const double average = s.sum / static_cast<double>(s.count);
        top_sectors.offer(std::fabs(average), {id, average});
    }

    for (std::size_t i = 0; i < top_sectors.size(); ++i)
        out.sectors.push_back({c.sectors.text(top_sectors.item(i).first), top_sectors.item(i).second});
    for (std::size_t i = 0; i < leaders.size(); ++i) out.leaders.push_back({table.row(leaders.item(i)).sym, leaders.key(i)});
    for (std::size_t i = 0; i < hod.size(); ++i) out.hod_top.push_back({table.row(hod.item(i)).sym, hod.key(i)});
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
