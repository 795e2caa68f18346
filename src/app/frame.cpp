#include "app/frame.hpp"

#include <array>
#include <mutex>

#include "term/widgets.hpp"
#include "ui/summary.hpp"
#include "ui/table.hpp"

namespace vornel {

std::uint16_t page_size_for(const Result<term::Size>& size) {
    if (!size) return kFallbackPageSize;
    return size->rows > kNonTableRows ? static_cast<std::uint16_t>(size->rows - kNonTableRows) : 0;
}

FrameRegions frame_regions(term::Rect area) {
    static constexpr std::array kLayout{term::Constraint::length(kSummaryRows), term::Constraint::min(0)};
    const std::vector<term::Rect> parts = term::split_vertical(area, kLayout);
    return FrameRegions{parts.at(0), parts.at(1)};
}

void draw_frame(SharedApp& shared, term::Buffer& frame) {
    const FrameRegions regions = frame_regions(frame.area());
    std::lock_guard lock(shared.mutex);
    render_summary(shared.app, frame, regions.summary);
    render_table(shared.app, frame, regions.table);
}

}  // namespace vornel
