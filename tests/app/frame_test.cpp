/*
 * Checks how the screen is divided and what is drawn into it. page_size_for and frame_regions are
 * tried on heights alone, while draw_frame paints a SharedApp into a Buffer in memory whose text
 * lines are then read. The count of drawn table rows is held against page_size_for, so the size
 * calculation and the drawing must be changed together.
 */
#include "app/frame.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vornel {
namespace {

// Below 12 the result stays 0 instead of wrapping, as 5 - 12 would give 65529 in 16 bits; 24 gives
// 12. The width plays no part, and a failed size read gives 20 rather than an error.
TEST(PageSize, IsTheHeightLessTwelveRowsSaturatingAndTwentyWhenUnreadable) {
    struct Case {
        Result<term::Size> size;
        std::uint16_t expected;
    };
    const std::vector<Case> cases = {
        {term::Size{80, 0}, 0},        {term::Size{80, 1}, 0},    {term::Size{80, 5}, 0},   {term::Size{80, 11}, 0},
        {term::Size{80, 12}, 0},       {term::Size{80, 13}, 1},   {term::Size{80, 24}, 12}, {term::Size{1, 40}, 28},
        {term::Size{0, 65535}, 65523}, {fail("no terminal"), 20},
    };
    for (const auto& c : cases)
        EXPECT_EQ(page_size_for(c.size), c.expected) << (c.size ? std::to_string(c.size->rows) : "unreadable");
}

// The page size is exactly the number of rows a full view shows on a screen of that height.
TEST(PageSize, EqualsTheTableRowsDrawnOnScreen) {
    // One hundred rows are more than the largest page here, 28 at height 40, so the table is full
    // at each height.
    for (std::uint16_t height : {12, 13, 14, 24, 30, 40}) {
        SharedApp shared(500);
        shared.app.tab = 8;  // the after-hours view: every row is shown, in received order
        for (int i = 0; i < 100; ++i) shared.app.ah_rows.push_back(AhRow{.sym = "AH" + std::to_string(i), .last = 1.0});
        term::Buffer frame(term::Rect{0, 0, 120, height});
        draw_frame(shared, frame);
        std::size_t shown = 0;
        for (const std::string& line : frame.lines()) shown += line.starts_with("│ AH") ? 1 : 0;
        EXPECT_EQ(shown, page_size_for(term::Size{120, height})) << "height " << height;
    }
}

// The summary takes its rows first: a height of 5 leaves the table none, 7 leaves it one.
TEST(FrameRegions, SixSummaryRowsOnTopAndTheRestBelow) {
    struct Case {
        std::uint16_t height;
        std::uint16_t summary_rows, table_y, table_rows;
    };
    const std::vector<Case> cases = {
        {0, 0, 0, 0}, {1, 1, 1, 0}, {5, 5, 5, 0}, {6, 6, 6, 0}, {7, 6, 6, 1}, {11, 6, 6, 5}, {40, 6, 6, 34},
    };
    for (const auto& c : cases) {
        const FrameRegions r = frame_regions(term::Rect{0, 0, 90, c.height});
        EXPECT_EQ(r.summary, (term::Rect{0, 0, 90, c.summary_rows})) << c.height;
        EXPECT_EQ(r.table.height, c.table_rows) << c.height;
        EXPECT_EQ(r.table.width, 90) << c.height;
        if (c.table_rows > 0) {
            EXPECT_EQ(r.table.y, c.table_y) << c.height;
        }
    }
}

TEST(DrawFrame, SummaryBoxOnTopAndTableBoxBelowFillingTheScreen) {
    SharedApp shared(50);
    term::Buffer frame(term::Rect{0, 0, 80, 24});
    draw_frame(shared, frame);
    const std::vector<std::string> lines = frame.lines();
    ASSERT_EQ(lines.size(), 24u);
    // Both regions are framed boxes: corners show where each region starts and ends.
    EXPECT_TRUE(lines[0].starts_with("┌")) << lines[0];
    EXPECT_TRUE(lines[5].starts_with("└")) << lines[5];
    EXPECT_TRUE(lines[6].starts_with("┌")) << lines[6];
    EXPECT_TRUE(lines[23].starts_with("└")) << lines[23];
    EXPECT_NE(lines[0].find("quillmark Scanner"), std::string::npos) << lines[0];
    // The lock is free again once the frame is drawn.
    EXPECT_TRUE(shared.mutex.try_lock());
    // try_lock took the mutex, which must not be destroyed while locked.
    shared.mutex.unlock();
}

// The line count must equal the height even with no cells, one column, or a width of three.
TEST(DrawFrame, TinyAndEmptyScreensDrawWithoutFault) {
    for (const term::Rect area : {term::Rect{0, 0, 0, 0}, term::Rect{0, 0, 1, 1}, term::Rect{0, 0, 1, 30},
                                  term::Rect{0, 0, 200, 3}, term::Rect{0, 0, 3, 7}}) {
        SharedApp shared(50);
        term::Buffer frame(area);
        draw_frame(shared, frame);
        EXPECT_EQ(frame.lines().size(), area.height);
    }
}

}  // namespace
}  // namespace vornel
