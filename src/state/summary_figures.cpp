#include "state/summary_figures.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "state/top_n.hpp"

namespace vornel {

namespace {

struct SectorSum {
    double sum = 0.0;  // added in the order the rows are visited
    std::size_t count = 0;
};

// What one pass over the rows gathers.
struct Tally {
    std::size_t priced = 0, up = 0, down = 0, hod_count = 0;
    TopN<double, std::uint32_t, kSummaryListLength> leaders;     // by dvol, of slots
    TopN<std::uint32_t, std::uint32_t, kSummaryListLength> hod;  // by hodc, of slots
    // One sum per sector number, the rows of a sector added in the order visited; rows
    // with no change or no sector go to the last sum, which is not shown.
    std::vector<SectorSum> sectors;
};

// Adds the slots of one block to `tally`; the counts are kept in locals meanwhile, as
// the sector sums written through memory could otherwise be taken to change them.
void tally_block(const RowBlock& b, std::size_t first, std::size_t count, Tally& tally) {
    using B = RowBlock;
    SectorSum* sums = tally.sectors.data();
    const auto unshown = static_cast<std::uint32_t>(tally.sectors.size() - 1);
    std::size_t priced = 0, up = 0, down = 0, hod_count = 0;
    // A count of new highs can enter the list only above this: 0 while the list has
    // room (so 0 never enters), then the last count in it. Most rows fail this one
    // test, which is easier to predict than whether a row has new highs at all.
    std::uint32_t hod_floor = tally.hod.size() < kSummaryListLength ? 0 : tally.hod.key(kSummaryListLength - 1);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t f = b.flags[i];
        const double chg = b.chg[i];  // 0.0 when absent
        priced += (f & B::kPriced) != 0;
        up += chg > 0.0;
        down += chg < 0.0;
        hod_count += (f & B::kHod) != 0;
        const auto slot = static_cast<std::uint32_t>(first + i);
        if (f & B::kPriced) tally.leaders.offer(b.dvol[i], slot);
        if (b.hodc[i] > hod_floor) {
            tally.hod.offer(b.hodc[i], slot);
            if (tally.hod.size() == kSummaryListLength) hod_floor = tally.hod.key(kSummaryListLength - 1);
        }
        SectorSum& sum = sums[(f & B::kHasChg) ? std::min(b.sector[i], unshown) : unshown];
        sum.sum += chg;
        ++sum.count;
    }
    tally.priced += priced;
    tally.up += up;
    tally.down += down;
    tally.hod_count += hod_count;
}

}  // namespace

SummaryFigures summarize(const App& app) {
    const RowTable& table = app.rows_by_symbol;
    Tally tally;
    tally.sectors.resize(table.sectors().id_limit() + 1);
    table.for_each_block(
        [&](const RowBlock& b, std::size_t first, std::size_t count) { tally_block(b, first, count, tally); });

    SummaryFigures out;
    out.priced = tally.priced;
    out.up = tally.up;
    out.down = tally.down;
    out.hod_count = tally.hod_count;
    const std::size_t moved = out.up + out.down;
    out.flat = out.priced > moved ? out.priced - moved : 0;

    TopN<double, std::pair<std::uint32_t, double>, kSummaryListLength> top_sectors;
    for (std::uint32_t id = 0; id + 1 < tally.sectors.size(); ++id) {
        const SectorSum& s = tally.sectors[id];
        if (s.count == 0) continue;
        const double average = s.sum / static_cast<double>(s.count);
        top_sectors.offer(std::fabs(average), {id, average});
    }

    for (std::size_t i = 0; i < top_sectors.size(); ++i)
        out.sectors.push_back({table.sectors().text(top_sectors.item(i).first), top_sectors.item(i).second});
    for (std::size_t i = 0; i < tally.leaders.size(); ++i)
        out.leaders.push_back({std::string(table.sym(tally.leaders.item(i))), tally.leaders.key(i)});
    for (std::size_t i = 0; i < tally.hod.size(); ++i)
        out.hod_top.push_back({std::string(table.sym(tally.hod.item(i))), tally.hod.key(i)});
    return out;
}

}  // namespace vornel
