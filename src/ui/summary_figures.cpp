/*
 * Reduces the row table to the figures of the summary panel in one pass over its columns. Flag
 * bits drive the counts and decide which rows are offered to the ranked lists, while changes are
 * summed per sector number. The lists hold slots and sector ids; symbols and names are looked up
 * after the loop, for the winners alone.
 */
#include "ui/summary_figures.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "term/text.hpp"
#include "ui/top_n.hpp"

namespace vornel {

namespace {

// Floating-point addition depends on order, so visiting the rows differently can change the last
// bits of an average.
struct SectorSum {
    double sum = 0.0;  // added in the order the rows are visited
    std::size_t count = 0;
};

}  // namespace

SummaryFigures summarize(const App& app) {
    using C = RowColumns;
    SummaryFigures out;
    const RowTable& table = app.rows_by_symbol;
    const RowColumns& c = table.columns();
    TopN<double, std::uint32_t, kSummaryListLength> leaders;
    TopN<std::uint32_t, std::uint32_t, kSummaryListLength> hod;
    // One sum per sector number, the rows of a sector added in the order visited; rows
    // with no change or no sector go to one more sum that is not shown.
    const auto unshown = static_cast<std::uint32_t>(c.sectors.id_limit());
    // With an id_limit of 5, sums 0 to 4 belong to sectors and sum 5 takes the rest.
    std::vector<SectorSum> sectors(unshown + 1);

    const std::size_t n = table.size();
    const std::uint8_t* flags = c.flags.data();
    const double* dvol = c.dvol.data();
    const double* chg = c.chg.data();
    const std::uint32_t* hodc = c.hodc.data();
    const std::uint32_t* sector = c.sector.data();
    SectorSum* sums = sectors.data();
    std::size_t priced = 0, up = 0, down = 0, hod_count = 0;  // locals: the sums cannot alias them
    for (std::size_t slot = 0; slot < n; ++slot) {
        const std::uint8_t f = flags[slot];
        priced += (f & C::kPriced) != 0;
        up += (f & C::kUp) != 0;
        down += (f & C::kDown) != 0;
        hod_count += (f & C::kHod) != 0;
        const auto s = static_cast<std::uint32_t>(slot);
        if (f & C::kPriced) leaders.offer(dvol[slot], s);
        if (f & C::kHod) hod.offer(hodc[slot], s);
        // std::min keeps the index in range: a sector number at or past the limit lands in the
        // last sum.
        SectorSum& sum = sums[(f & C::kHasChg) ? std::min(sector[slot], unshown) : unshown];
        sum.sum += chg[slot];
        ++sum.count;
    }
    out.priced = priced;
    out.up = up;
    out.down = down;
    out.hod_count = hod_count;
    const std::size_t moved = out.up + out.down;
    // The sizes are unsigned, so the test prevents a wrap when movers outnumber priced rows; 10
    // priced, 4 up and 3 down give 3 flat.
    out.flat = out.priced > moved ? out.priced - moved : 0;

    TopN<double, std::pair<std::uint32_t, double>, kSummaryListLength> top_sectors;
    for (std::uint32_t id = 0; id < unshown; ++id) {
        const SectorSum& s = sectors[id];
        // An empty sector would divide 0 by 0 and offer a NaN.
        if (s.count == 0) continue;
        const double average = s.sum / static_cast<double>(s.count);
        // Ranking uses the magnitude, so -3.2 outranks +1.5; the signed average travels along for
        // display.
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
