#pragma once
// One frame of the screen, and the table height the keys page by.
#include <cstdint>

#include "result.hpp"
#include "state/app.hpp"
#include "term/buffer.hpp"
#include "term/surface.hpp"
#include "term/terminal.hpp"

namespace vornel {

// Rows the summary region takes at the top.
inline constexpr std::uint16_t kSummaryRows = 6;
// Rows of the screen that show no table row: the summary region plus the table
// region's two border rows, tab line, blank line, the table's header line and the footer.
inline constexpr std::uint16_t kNonTableRows = 12;
// Page size when the terminal size cannot be read.
inline constexpr std::uint16_t kFallbackPageSize = 20;

// The number of rows the table shows, which the keys page by: the height minus 12,
// 0 below that; 20 when the size cannot be read.
std::uint16_t page_size_for(const Result<term::Size>& size);

// The summary region (top 6 rows, or all when fewer) and the table region (the rest).
struct FrameRegions {
    term::Rect summary;
    term::Rect table;
};
FrameRegions frame_regions(term::Rect area);

// Draws the summary panel and the table region into `frame`, holding the App lock
// only while the widgets are drawn.
void draw_frame(SharedApp& shared, term::Buffer& frame);

// What the frame on the screen was drawn from. A frame depends on nothing but App and
// the size, so the same generation of App at the same size draws the same frame again.
struct ShownFrame {
    bool valid = false;  // false: nothing drawn yet, or the screen must be drawn afresh
    std::uint64_t generation = 0;
    term::Size size{};
};

// Draws a frame of `size` on `surface` (the changed cells are written by end_frame)
// unless the one shown was drawn from the same generation at the same size; then
// nothing is computed and the surface keeps showing it. True when a frame was drawn.
bool draw_changed_frame(SharedApp& shared, term::Surface& surface, term::Size size, ShownFrame& shown);

}  // namespace vornel
