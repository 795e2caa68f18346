#pragma once
// The market at a glance: breadth counts, the sectors that moved most, the
// dollar-volume leaders and the new highs of the day, counted afresh from the rows
// (the summary panel draws them at every frame).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "state/app.hpp"

namespace vornel {

struct SectorMove {
    std::string sector;  // full text; cut for display by the panel
    double average = 0.0;
};
struct DollarLeader {
    std::string sym;
    double dvol = 0.0;
};
struct HodBreak {
    std::string sym;
    std::uint32_t hodc = 0;
};

struct SummaryFigures {
    std::size_t priced = 0;  // last > 0
    std::size_t up = 0;      // chg present and > 0
    std::size_t down = 0;    // chg present and < 0
    std::size_t flat = 0;    // priced - (up + down), floored at 0
    std::size_t hod_count = 0;
    // At most three entries each, largest first.
    std::vector<SectorMove> sectors;    // by |average chg|
    std::vector<DollarLeader> leaders;  // by dvol, priced rows only
    std::vector<HodBreak> hod_top;      // by hodc, hodc != 0
};

inline constexpr std::size_t kSummaryListLength = 3;

// One set of figures from the rows. Linear in the number of rows: the three entries of
// each list are selected in one pass, equal keys keeping the order the rows were visited
// in (what a stable sort would show). A NaN key ranks below every number.
SummaryFigures summarize(const App& app);

}  // namespace vornel
