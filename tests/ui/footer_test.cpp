/*
 * Draws the footer into an in-memory buffer and compares the cells with an expected row: yellow
 * key names with plain labels, then a dark gray position counter. The cases vary scroll and total
 * at a fixed width, pin the column where the counter begins, and narrow the area to see where the
 * text is cut. Each case draws into a fresh buffer, so nothing carries over.
 */
#include "ui/footer.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "screen_check.hpp"

namespace vornel {
namespace {

using testing::ink;
using testing::Piece;
using testing::plain;
namespace colors = term::colors;

constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();

// The widths add up to 68 columns, counting each arrow as one and the two spaces that end each
// label.
std::vector<Piece> keys_pieces() {
    return {
        {"1-9", ink(colors::kYellow)},       {":tabs  ", plain()},  {"↑↓jk", ink(colors::kYellow)}, {":scroll  ", plain()},
        {"PgUp/PgDn", ink(colors::kYellow)}, {":page  ", plain()},  {"/", ink(colors::kYellow)},    {":search  ", plain()},
        {"Esc", ink(colors::kYellow)},       {":clear  ", plain()}, {"q", ink(colors::kYellow)},    {":quit  ", plain()}};
}

TEST(Footer, CounterFollowsScrollAndTotal) {
    struct Case {
        std::size_t scroll, total;
        std::string counter;
    };
    // The left number is scroll + 1 capped at total: 56 of 57 gives 57, and so does 80. The
    // 20-digit strings need a 64-bit std::size_t.
    const std::vector<Case> cases{
        {0, 0, "0/0"},
        {7, 0, "0/0"},
        {0, 57, "1/57"},
        {56, 57, "57/57"},
        {80, 57, "57/57"},    // past the end after the view shrank
        {kMax, 57, "57/57"},  // scroll + 1 saturates instead of wrapping to 0
        {kMax, kMax, "18446744073709551615/18446744073709551615"},
        {kMax - 1, kMax, "18446744073709551615/18446744073709551615"},
        {0, 1, "1/1"},
    };
    for (const auto& c : cases) {
        term::Buffer buf(term::Rect{0, 0, 120, 1});
        render_footer(c.scroll, c.total, buf, term::Rect{0, 0, 120, 1});
        std::vector<Piece> want = keys_pieces();
        want.push_back({c.counter, ink(colors::kDarkGray)});
        // Blank up to column 120: "1/57" leaves 120 - 68 - 4 = 48 spaces, and the longest counter,
        // 41 characters, still leaves 11.
        want.push_back({std::string(120 - 68 - c.counter.size(), ' '), plain()});
        EXPECT_TRUE(testing::row_matches(buf, 0, 0, want)) << "scroll " << c.scroll << " total " << c.total;
    }
}

TEST(Footer, KeyListTakesSixtyEightColumns) {
    term::Buffer buf(term::Rect{0, 0, 80, 1});
    render_footer(0, 57, buf, buf.area());
    EXPECT_EQ(buf.at(67, 0).symbol, " ");
    EXPECT_EQ(buf.at(68, 0).symbol, "1");
    EXPECT_EQ(testing::look_of(buf.at(68, 0)), ink(colors::kDarkGray));
}

// Cut at the area's right edge; nothing is drawn outside the area.
TEST(Footer, NarrowAreaCutsAtItsEdge) {
    struct Case {
        std::uint16_t width;
        std::string shown;
    };
    const std::vector<Case> cases{
        {10, "1-9:tabs  "},
        {3, "1-9"},
        {12, "1-9:tabs  ↑↓"},
        {67, "1-9:tabs  ↑↓jk:scroll  PgUp/PgDn:page  /:search  Esc:clear  q:quit "},
        {0, ""},
    };
    for (const auto& c : cases) {
        term::Buffer buf(term::Rect{0, 0, 90, 3});
        render_footer(0, 57, buf, term::Rect{2, 1, c.width, 1});
        const std::string blank(90, ' ');
        EXPECT_EQ(testing::row_text(buf, 0), blank);
        EXPECT_EQ(testing::row_text(buf, 2), blank);
        const std::string row = testing::row_text(buf, 1);
        // Offsets into row are UTF-8 bytes, but the fill below counts columns: at width 12 the
        // shown text is 16 bytes, three per arrow, and 76 spaces follow.
        EXPECT_EQ(row.substr(0, 2 + c.shown.size()), "  " + c.shown) << "width " << c.width;
        EXPECT_EQ(row.substr(2 + c.shown.size()), std::string(90 - 2 - c.width, ' ')) << "width " << c.width;
        if (c.width == 10) {
            EXPECT_TRUE(testing::row_matches(
                buf, 1, 0,
                {{"  ", plain()}, {"1-9", ink(colors::kYellow)}, {":tabs  ", plain()}, {std::string(78, ' '), plain()}}));
        }
    }
}

}  // namespace
}  // namespace vornel
