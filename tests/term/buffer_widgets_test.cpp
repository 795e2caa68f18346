#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "term/buffer.hpp"
#include "term/text.hpp"
#include "term/widgets.hpp"

namespace vornel::term {
namespace {

using Lines = std::vector<std::string>;

Buffer make(std::uint16_t w, std::uint16_t h) { return Buffer(Rect{0, 0, w, h}); }

struct WriteCase {
    const char* name;
    std::uint16_t width;
    std::uint16_t x;
    std::string text;
    std::size_t max_width;
    std::string line;        // the row afterwards
    std::uint16_t returned;  // column after the last one written
};

TEST(Buffer, SetStringCutsAndCleans) {
    const std::vector<WriteCase> cases = {
        {"fits", 5, 0, "abc", 99, "abc  ", 3},
        {"cut at the buffer edge", 5, 2, "hello", 99, "  hel", 5},
        {"cut at max width", 5, 0, "hello", 2, "he   ", 2},
        {"1x1 takes one character", 1, 0, "abc", 99, "a", 1},
        {"wide char fits exactly at the edge", 3, 0, "a你", 99, "a你", 3},
        {"wide char that would straddle the edge is left out", 2, 0, "a你", 99, "a ", 1},
        {"wide char cut by max width", 5, 0, "你好", 3, "你   ", 2},
        {"control characters are dropped", 8, 0, "a\x1b[1m\tb\x7f\r\n", 99, "a[1mb   ", 5},
        {"C1 controls are dropped", 3, 0,
         "a\xc2\x9b"
         "b",
         99, "ab ", 2},
        {"invalid UTF-8 is stored as U+FFFD", 3, 0,
         "a\xff"
         "b",
         99,
         "a\xef\xbf\xbd"
         "b",
         3},
        {"combining mark joins its character", 3, 0, "e\xcc\x81x", 99, "e\xcc\x81x ", 2},
        {"leading combining mark is dropped", 3, 0, "\xcc\x81x", 99, "x  ", 1},
        {"empty text", 3, 1, "", 99, "   ", 1},
        {"zero max width", 3, 0, "abc", 0, "   ", 0},
        {"start outside the buffer", 3, 3, "abc", 99, "   ", 3},
    };
    for (const auto& c : cases) {
        Buffer buf = make(c.width, 1);
        const auto end = buf.set_stringn(c.x, 0, c.text, c.max_width, Style{});
        EXPECT_EQ(buf.lines(), Lines{c.line}) << c.name;
        EXPECT_EQ(end, c.returned) << c.name;
    }
}

// Text from the feed must not be able to reorder the screen or pile marks on one cell:
// bidirectional formatting characters are dropped, zero-width characters are capped per cell.
TEST(Buffer, BidiFormattingDroppedAndMarksCapped) {
    struct Case {
        std::string name;
        std::string text;
        std::vector<std::string> cells;  // the symbols of the first cells afterwards
    };
    const std::string acute = "\xcc\x81";  // U+0301, a combining mark
    auto repeat = [](const std::string& piece, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += piece;
        return out;
    };
    std::vector<Case> cases = {
        {"right-to-left override before text",
         "\xe2\x80\xae"
         "ABC",
         {"A", "B", "C", " "}},
        {"isolate around text",
         "\xe2\x81\xa7"
         "AB"
         "\xe2\x81\xa9"
         "C",
         {"A", "B", "C", " "}},
        {"mark between a letter and its accent", "e\xe2\x80\x8f" + acute + "x", {"e" + acute, "x", " "}},
        {"only formatting characters", "\xe2\x80\x8e\xe2\x80\xaa\xe2\x80\xac", {" ", " "}},
        {"right-to-left letters are kept", "\xd7\xa9\xd7\x9c", {"\xd7\xa9", "\xd7\x9c", " "}},
        {"Hebrew letter with two points",
         "\xd7\xa9\xd7\x81\xd6\xbc"
         "A",
         {"\xd7\xa9\xd7\x81\xd6\xbc", "A"}},
        {"zero width joiner is no formatting character",
         "a\xe2\x80\x8d"
         "b",
         {"a\xe2\x80\x8d", "b"}},
        {"four marks kept", "e" + repeat(acute, 4) + "x", {"e" + repeat(acute, 4), "x"}},
        {"marks beyond four dropped", "e" + repeat(acute, 40) + "x", {"e" + repeat(acute, 4), "x"}},
        {"the cap is per cell",
         "e" + repeat(acute, 9) + "o" + repeat(acute, 9),
         {"e" + repeat(acute, 4), "o" + repeat(acute, 4), " "}},
        {"formatting characters do not count as marks",
         "e" + repeat("\xe2\x80\x8e" + acute, 4) + "x",
         {"e" + repeat(acute, 4), "x"}},
    };
    // Every bidirectional formatting character, alone between two letters.
    for (const char32_t c :
         {0x200E, 0x200F, 0x061C, 0x202A, 0x202B, 0x202C, 0x202D, 0x202E, 0x2066, 0x2067, 0x2068, 0x2069}) {
        std::string text = "a";
        append_utf8(text, c);
        text += "b";
        char name[32];
        std::snprintf(name, sizeof name, "U+%04X between letters", static_cast<unsigned>(c));
        cases.push_back({name, text, {"a", "b", " "}});
    }
    static_assert(Buffer::kMaxMarksPerCell == 4, "the cases above count four marks");
    for (const auto& c : cases) {
        Buffer buf = make(6, 1);
        buf.set_stringn(0, 0, c.text, 99, Style{});
        for (std::size_t i = 0; i < c.cells.size(); ++i)
            EXPECT_EQ(buf.at(static_cast<std::uint16_t>(i), 0).symbol, c.cells[i]) << c.name << " cell " << i;
    }
}

TEST(Buffer, WideCharTakesTwoCellsTheSecondHidden) {
    Buffer buf = make(4, 1);
    buf.set_stringn(1, 0, "你", 9, fg(colors::red));
    EXPECT_EQ(buf.at(1, 0).symbol, "你");
    EXPECT_EQ(buf.at(2, 0).symbol, "");
    EXPECT_EQ(buf.at(2, 0).fg, colors::red);
}

TEST(Buffer, OverwritingHalfAWideCharLeavesNoOrphanHalf) {
    struct Case {
        const char* name;
        std::uint16_t x;
        std::string text;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"over the first half", 1, "x", " x  "},
        {"over the second half", 2, "x", "  x "},
        {"wide over the second half", 2, "好", "  好"},
        {"over both halves", 1, "xy", " xy "},
    };
    for (const auto& c : cases) {
        Buffer buf = make(4, 1);
        buf.set_stringn(1, 0, "你", 9, Style{});
        buf.set_stringn(c.x, 0, c.text, 9, Style{});
        EXPECT_EQ(buf.lines(), Lines{c.line}) << c.name;
        for (std::uint16_t x = 0; x < 4; ++x) {
            // Every empty cell must follow a wide character.
            if (buf.at(x, 0).symbol.empty()) {
                ASSERT_GT(x, 0) << c.name;
                EXPECT_EQ(display_width(buf.at(std::uint16_t(x - 1), 0).symbol), 2u) << c.name;
            }
        }
    }
}

TEST(Buffer, StylePatchesAndClips) {
    Buffer buf = make(3, 2);
    buf.set_stringn(0, 0, "ab", 9, fg(colors::green).with_bold());
    buf.set_style(Rect{1, 0, 10, 10}, Style{}.with_bg(colors::blue).with_underlined());
    EXPECT_EQ(buf.at(0, 0).fg, colors::green);
    EXPECT_EQ(buf.at(0, 0).bg, colors::reset);
    EXPECT_TRUE(buf.at(1, 0).bold);
    EXPECT_TRUE(buf.at(1, 0).underlined);
    EXPECT_EQ(buf.at(1, 0).fg, colors::green);
    EXPECT_EQ(buf.at(2, 1).bg, colors::blue);
    buf.reset();
    EXPECT_EQ(buf.at(1, 0), Cell{});
}

TEST(Buffer, EmptyBufferTakesNothing) {
    Buffer buf = make(0, 0);
    EXPECT_EQ(buf.set_stringn(0, 0, "abc", 9, Style{}), 0);
    buf.set_style(Rect{0, 0, 5, 5}, fg(colors::red));
    EXPECT_TRUE(buf.lines().empty());
}

TEST(Layout, SplitVerticalClampsAtZero) {
    const std::array<Constraint, 2> frame = {Constraint::length(6), Constraint::min(0)};
    struct Case {
        std::uint16_t height;
        std::uint16_t top, bottom;
    };
    for (const Case c : {Case{40, 6, 34}, Case{7, 6, 1}, Case{6, 6, 0}, Case{5, 5, 0}, Case{1, 1, 0}, Case{0, 0, 0}}) {
        const auto parts = split_vertical(Rect{0, 0, 10, c.height}, frame);
        ASSERT_EQ(parts.size(), 2u);
        EXPECT_EQ(parts[0], (Rect{0, 0, 10, c.top})) << "height " << c.height;
        EXPECT_EQ(parts[1], (Rect{0, c.top, 10, c.bottom})) << "height " << c.height;
    }
}

TEST(Layout, InnerClampsAtZero) {
    EXPECT_EQ(inner(Rect{2, 3, 10, 5}), (Rect{3, 4, 8, 3}));
    EXPECT_TRUE(inner(Rect{0, 0, 2, 2}).empty());
    EXPECT_TRUE(inner(Rect{0, 0, 1, 1}).empty());
    EXPECT_TRUE(inner(Rect{0, 0, 0, 0}).empty());
}

TEST(Widgets, BlockWithTitle) {
    Buffer buf = make(8, 3);
    const Rect in = draw_block(buf, buf.area(), " abc ");
    EXPECT_EQ(buf.lines(), (Lines{"┌ abc ─┐", "│      │", "└──────┘"}));
    EXPECT_EQ(in, (Rect{1, 1, 6, 1}));
}

TEST(Widgets, BlockTitleIsCutInsideTheCorners) {
    Buffer buf = make(6, 2);
    draw_block(buf, buf.area(), " quillmark ");
    EXPECT_EQ(buf.lines(), (Lines{"┌ qui┐", "└────┘"}));
}

TEST(Widgets, TinyBlocksDrawWithoutFault) {
    for (const Rect r : {Rect{0, 0, 1, 1}, Rect{0, 0, 2, 1}, Rect{0, 0, 1, 3}, Rect{0, 0, 0, 0}}) {
        Buffer buf(r);
        const Rect in = draw_block(buf, r, "title");
        EXPECT_TRUE(in.empty());
        EXPECT_EQ(buf.lines().size(), r.height);
    }
}

TEST(Widgets, LineOfSpansIsCutAtTheEdge) {
    Buffer buf = make(5, 1);
    draw_line(buf, buf.area(), Line{{"ab", fg(colors::red)}, {"cd你", Style{}.with_bold()}, {"zz", {}}},
              Style{}.with_bg(colors::blue));
    EXPECT_EQ(buf.lines(), Lines{"abcd "});
    EXPECT_EQ(buf.at(1, 0).fg, colors::red);
    EXPECT_TRUE(buf.at(2, 0).bold);
    EXPECT_FALSE(buf.at(4, 0).bold);
    EXPECT_EQ(buf.at(4, 0).bg, colors::blue);
}

TEST(Widgets, ParagraphStopsAtTheHeight) {
    Buffer buf = make(3, 2);
    const std::vector<Line> lines = {Line{{"one", {}}}, Line{{"two", {}}}, Line{{"six", {}}}};
    draw_paragraph(buf, buf.area(), lines);
    EXPECT_EQ(buf.lines(), (Lines{"one", "two"}));
}

TEST(Widgets, TableColumnsSpacingAndCuts) {
    Buffer buf = make(9, 3);
    const std::array<std::uint16_t, 3> widths = {3, 2, 4};
    const TableRow header{{{"Sym", {}}, {"Px", {}}, {"Vol", {}}}, Style{}.with_bold()};
    const std::vector<TableRow> rows = {
        {{{"AAPL", {}}, {"1.5", {}}, {"12", {}}}, fg(colors::green)},
        {{{"X", {}}}, {}},
        {{{"never", {}}}, {}},
    };
    draw_table(buf, buf.area(), widths, header, rows);
    EXPECT_EQ(buf.lines(), (Lines{"Sym Px Vo", "AAP 1. 12", "X        "}));
    EXPECT_TRUE(buf.at(8, 0).bold);
    EXPECT_EQ(buf.at(8, 1).fg, colors::green);
}

TEST(Widgets, TableInTinyAreas) {
    const std::array<std::uint16_t, 2> widths = {4, 4};
    const TableRow header{{{"head", {}}, {"more", {}}}, {}};
    const std::vector<TableRow> rows = {{{{"row", {}}}, {}}};
    for (const Rect r : {Rect{0, 0, 1, 1}, Rect{0, 0, 0, 0}, Rect{0, 0, 5, 1}}) {
        Buffer buf(r);
        draw_table(buf, r, widths, header, rows);
        EXPECT_EQ(buf.lines().size(), r.height);
    }
    Buffer buf = make(5, 1);
    draw_table(buf, buf.area(), widths, header, rows);
    EXPECT_EQ(buf.lines(), Lines{"head "});
}

}  // namespace
}  // namespace vornel::term
