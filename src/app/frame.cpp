/*
 * Lays out a frame, draws its two regions from App and works out how many table rows fit. A
 * changed frame takes the lock twice, once to compare generations and once to draw, so begin_frame
 * and the layout run without it.
 */
#include "app/frame.hpp"

#include <array>
#include <mutex>

#include "term/widgets.hpp"
#include "ui/summary.hpp"
#include "ui/table.hpp"

namespace vornel {

std::uint16_t page_size_for(const Result<term::Size>& size) {
    if (!size) return kFallbackPageSize;
    // A height of 24 gives 12 rows. Without the comparison, a height of 10 would give -2, which
    // the cast turns into 65534.
    return size->rows > kNonTableRows ? static_cast<std::uint16_t>(size->rows - kNonTableRows) : 0;
}

FrameRegions frame_regions(term::Rect area) {
    static constexpr std::array kLayout{term::Constraint::length(kSummaryRows), term::Constraint::min(0)};
    const std::vector<term::Rect> parts = term::split_vertical(area, kLayout);
    return FrameRegions{parts.at(0), parts.at(1)};
}

namespace {

// Draws the frame from `app`, whose lock the caller holds.
void draw_locked(const App& app, term::Buffer& frame, const FrameRegions& regions) {
    render_summary(app, frame, regions.summary);
    render_table(app, frame, regions.table);
}

}  // namespace

void draw_frame(SharedApp& shared, term::Buffer& frame) {
    const FrameRegions regions = frame_regions(frame.area());
    std::lock_guard lock(shared.mutex);
    draw_locked(shared.app, frame, regions);
}

bool draw_changed_frame(SharedApp& shared, term::Surface& surface, term::Size size, ShownFrame& shown) {
    {
        std::lock_guard lock(shared.mutex);
        if (shown.valid && shown.size == size && shown.generation == shared.app.generation) return false;
    }
    term::Buffer& frame = surface.begin_frame(size);
    const FrameRegions regions = frame_regions(frame.area());
    std::lock_guard lock(shared.mutex);
    draw_locked(shared.app, frame, regions);
    // Recorded under the same lock hold as the drawing, since App may have changed after the check
    // above.
    shown = ShownFrame{true, shared.app.generation, size};
    return true;
}

}  // namespace vornel
