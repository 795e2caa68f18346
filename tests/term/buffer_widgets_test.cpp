/*
 * Checks how text, styles and widgets end up in the cells of a terminal buffer. A test makes a
 * small buffer, writes to it directly or through a drawing function, then reads the rows back with
 * `lines` or single cells with `at`. Columns and characters are not the same thing here: a wide
 * character fills two cells, the second holding an empty symbol, so a row's text can have fewer
 * characters than the row has columns. Much of the checking is at the edges, where text, titles
 * and table columns must be cut or left out without writing half a character.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "term/buffer.hpp"
#include "term/graphemes.hpp"
#include "term/widgets.hpp"

namespace vornel::term {
namespace {

using Lines = std::vector<std::string>;

Buffer make(std::uint16_t w, std::uint16_t h) { return Buffer(Rect{0, 0, w, h}); }

// `max_width` counts columns from `x`, not characters, and works together with the buffer's edge:
// the tighter of the two ends the text.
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
    // Some literals are split in two because a hex escape takes in all the hex digits after it:
    // \xbd followed directly by b would be read as one longer escape. In the control character
    // case the ten characters fill ten cells, carriage return and line feed getting one each. With
    // a maximum of 3 columns, the second wide character would need column 4, so the text ends at
    // 2.
    const std::vector<WriteCase> cases = {
        {"fits", 5, 0, "abc", 99, "abc  ", 3},
        {"cut at the buffer edge", 5, 2, "hello", 99, "  hel", 5},
        {"cut at max width", 5, 0, "hello", 2, "he   ", 2},
        {"1x1 takes one character", 1, 0, "abc", 99, "a", 1},
        {"wide char fits exactly at the edge", 3, 0, "a你", 99, "a你", 3},
        {"wide char that would straddle the edge is left out", 2, 0, "a你", 99, "a ", 1},
        {"wide char cut by max width", 5, 0, "你好", 3, "你   ", 2},
        {"control characters show as U+FFFD", 10, 0, "a\x1b[1m\tb\x7f\r\n", 99,
         "a\xef\xbf\xbd[1m\xef\xbf\xbd"
         "b\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd",
         10},
        {"C1 controls show as U+FFFD", 4, 0,
         "a\xc2\x9b"
         "b",
         99,
         "a\xef\xbf\xbd"
         "b ",
         3},
        {"invalid UTF-8 is stored as U+FFFD", 3, 0,
         "a\xff"
         "b",
         99,
         "a\xef\xbf\xbd"
         "b",
         3},
        {"combining mark joins its character", 3, 0, "e\xcc\x81x", 99, "e\xcc\x81x ", 2},
        {"leading combining mark sits on a space", 3, 0, "\xcc\x81x", 99, " \xcc\x81x ", 2},
        {"an emoji sequence that does not fit whole is left out", 3, 2, "\xe2\x9d\xa4\xef\xb8\x8f", 99, "   ", 2},
        {"a flag is one cell and its hidden half", 3, 0, "\xf0\x9f\x87\xaf\xf0\x9f\x87\xb5x", 99,
         "\xf0\x9f\x87\xaf\xf0\x9f\x87\xb5x", 3},
        {"empty text", 3, 1, "", 99, "   ", 1},
        {"zero max width", 3, 0, "abc", 0, "   ", 0},
        {"start outside the buffer", 3, 3, "abc", 99, "   ", 3},
    };
    for (const auto& c : cases) {
        Buffer buf = make(c.width, 1);
        // The returned column is where a caller would continue writing. It counts columns really
        // filled, so a wide character that was left out does not move it.
        const auto end = buf.set_stringn(c.x, 0, c.text, c.max_width, Style{});
        EXPECT_EQ(buf.lines(), Lines{c.line}) << c.name;
        EXPECT_EQ(end, c.returned) << c.name;
    }
}

// Text from the feed must not be able to reorder the screen, hide a character or pile
// marks on one cell: bidirectional formatting and other characters that are not drawn as
// themselves show as U+FFFD, zero-width characters are capped per cell.
TEST(Buffer, UndrawnCharactersShowAsReplacementAndMarksCapped) {
    struct Case {
        std::string name;
        std::string text;
        std::vector<std::string> cells;  // the symbols of the first cells afterwards
    };
    const std::string acute = "\xcc\x81";  // U+0301, a combining mark
    const std::string r = "\xef\xbf\xbd";  // U+FFFD
    // Builds long runs of marks. With forty after one letter, four stay on the letter's cell and
    // the other 36 together become one U+FFFD in the next, so a long run cannot push the rest of
    // the text away.
    auto repeat = [](const std::string& piece, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += piece;
        return out;
    };
    std::vector<Case> cases = {
        {"right-to-left override before text",
         "\xe2\x80\xae"
         "ABC",
         {r, "A", "B", "C", " "}},
        {"isolate around text",
         "\xe2\x81\xa7"
         "AB"
         "\xe2\x81\xa9"
         "C",
         {r, "A", "B", r, "C", " "}},
        {"only formatting characters", "\xe2\x80\x8e\xe2\x80\xaa\xe2\x80\xac", {r, r, r, " "}},
        {"right-to-left letters are kept", "\xd7\xa9\xd7\x9c", {"\xd7\xa9", "\xd7\x9c", " "}},
        {"Hebrew letter with two points",
         "\xd7\xa9\xd7\x81\xd6\xbc"
         "A",
         {"\xd7\xa9\xd7\x81\xd6\xbc", "A"}},
        {"a zero width joiner outside an emoji sequence shows",
         "a\xe2\x80\x8d"
         "b",
         {"a", r, "b"}},
        {"four marks kept", "e" + repeat(acute, 4) + "x", {"e" + repeat(acute, 4), "x"}},
        {"marks beyond four leave one U+FFFD", "e" + repeat(acute, 40) + "x", {"e" + repeat(acute, 4), r, "x"}},
        {"the cap is per cell",
         "e" + repeat(acute, 9) + "o" + repeat(acute, 9),
         {"e" + repeat(acute, 4), r, "o" + repeat(acute, 4), r}},
        {"look-alike symbols stay apart", std::string("AAPL\0", 5), {"A", "A", "P", "L", r}},
    };
    // Every bidirectional formatting character, alone between two letters.
    for (const char32_t c :
         {0x200E, 0x200F, 0x061C, 0x202A, 0x202B, 0x202C, 0x202D, 0x202E, 0x2066, 0x2067, 0x2068, 0x2069}) {
        // The letters on both sides show that the character takes exactly one cell and neither
        // joins a neighbour nor swallows it.
        std::string text = "a";
        append_utf8(text, c);
        text += "b";
        char name[32];
        std::snprintf(name, sizeof name, "U+%04X between letters", static_cast<unsigned>(c));
        // The name is copied into the case's string, so the local array may go out of scope with
        // the loop pass.
        cases.push_back({name, text, {"a", r, "b", " "}});
    }
    static_assert(Buffer::kMaxMarksPerCell == 4, "the cases above count four marks");
    for (const auto& c : cases) {
        // Six columns hold the longest expected list, the isolate case; a case with more cells
        // would read outside the buffer.
        Buffer buf = make(6, 1);
        buf.set_stringn(0, 0, c.text, 99, Style{});
        for (std::size_t i = 0; i < c.cells.size(); ++i)
            EXPECT_EQ(buf.at(static_cast<std::uint16_t>(i), 0).symbol, c.cells[i]) << c.name << " cell " << i;
    }
}

// Where the terminal draws ambiguous characters two columns wide, text is laid out so:
// each next cell starts where the terminal ends the character, not on its right half.
TEST(Buffer, AmbiguousCharactersTakeTwoColumnsWhereTheTerminalDrawsThemSo) {
    // Three ambiguous characters at two columns each and the X at one make 7, leaving three blanks
    // in the row of ten.
    Buffer buf = make(10, 1);
    buf.set_ambiguous(AmbiguousAs::Wide);
    EXPECT_EQ(buf.set_stringn(0, 0, "\u03B1\u03A9\u00B1X", 99, Style{}), 7);
    EXPECT_EQ(buf.lines(), Lines{"\u03B1\u03A9\u00B1X   "});
    EXPECT_EQ(buf.at(1, 0).symbol, "");
    // Frame characters keep one column: the terminal gets their ASCII stand-ins.
    EXPECT_EQ(buf.set_stringn(0, 0, "\u2500\u2502\u25CFab", 99, Style{}), 5);
    // A reset clears the cells, but the width setting describes the terminal and not the content,
    // so it has to survive.
    buf.reset();
    EXPECT_EQ(buf.ambiguous(), AmbiguousAs::Wide) << "kept across a reset";
    EXPECT_EQ(buf.set_stringn(0, 0, "\u2460\u2461X", 4, Style{}), 4) << "the X does not fit after two wide ones";
}

TEST(Buffer, WideCharTakesTwoCellsTheSecondHidden) {
    Buffer buf = make(4, 1);
    buf.set_stringn(1, 0, "你", 9, fg(colors::kRed));
    EXPECT_EQ(buf.at(1, 0).symbol, "你");
    EXPECT_EQ(buf.at(2, 0).symbol, "");
    // The hidden half carries the style too, so both columns of the character are coloured alike.
    EXPECT_EQ(buf.at(2, 0).fg, colors::kRed);
}

TEST(Buffer, OverwritingHalfAWideCharLeavesNoOrphanHalf) {
    struct Case {
        const char* name;
        std::uint16_t x;
        std::string text;
        std::string line;
    };
    // Replacing one half has to blank the other. For the wide character written at column 2, the
    // new one takes columns 2 and 3 and the old first half at column 1 turns into a space.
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
    buf.set_stringn(0, 0, "ab", 9, fg(colors::kGreen).with_bold());
    // The area reaches far past the 3 by 2 buffer and must be clipped. The style sets only
    // background and underline, so the green and bold written before remain, and column 0 lies
    // outside it.
    buf.set_style(Rect{1, 0, 10, 10}, Style{}.with_bg(colors::kBlue).with_underlined());
    EXPECT_EQ(buf.at(0, 0).fg, colors::kGreen);
    EXPECT_EQ(buf.at(0, 0).bg, colors::kReset);
    EXPECT_TRUE(buf.at(1, 0).bold);
    EXPECT_TRUE(buf.at(1, 0).underlined);
    EXPECT_EQ(buf.at(1, 0).fg, colors::kGreen);
    EXPECT_EQ(buf.at(2, 1).bg, colors::kBlue);
    buf.reset();
    EXPECT_EQ(buf.at(1, 0), Cell{});
}

TEST(Buffer, EmptyBufferTakesNothing) {
    Buffer buf = make(0, 0);
    EXPECT_EQ(buf.set_stringn(0, 0, "abc", 9, Style{}), 0);
    buf.set_style(Rect{0, 0, 5, 5}, fg(colors::kRed));
    EXPECT_TRUE(buf.lines().empty());
}

TEST(Layout, SplitVerticalClampsAtZero) {
    // The fixed part is served first and the rest gets what remains: a height of 7 gives 6 and 1,
    // while a height of 5 gives 5 and 0 instead of wrapping below zero in unsigned arithmetic.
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
    // One cell goes on each side, so 10 by 5 at (2, 3) becomes 8 by 3 at (3, 4). A side of 2 or
    // less leaves nothing.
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
    // Six columns less two corners leave four for the title, its leading space included.
    Buffer buf = make(6, 2);
    draw_block(buf, buf.area(), " quillmark ");
    EXPECT_EQ(buf.lines(), (Lines{"┌ qui┐", "└────┘"}));
}

TEST(Widgets, TinyBlocksDrawWithoutFault) {
    // Sizes where corners coincide or no side fits. The inner area has to come back empty, so that
    // a caller drawing into it draws nothing.
    for (const Rect r : {Rect{0, 0, 1, 1}, Rect{0, 0, 2, 1}, Rect{0, 0, 1, 3}, Rect{0, 0, 0, 0}}) {
        Buffer buf(r);
        const Rect in = draw_block(buf, r, "title");
        EXPECT_TRUE(in.empty());
        EXPECT_EQ(buf.lines().size(), r.height);
    }
}

TEST(Widgets, LineOfSpansIsCutAtTheEdge) {
    Buffer buf = make(5, 1);
    // The first four letters fill columns 0 to 3 and the wide character does not fit in the one
    // left. The cut ends the whole line: the z that follows would fit in column 4 but is not
    // drawn, and that cell has only the line's background.
    draw_line(buf, buf.area(), Line{{"ab", fg(colors::kRed)}, {"cd你", Style{}.with_bold()}, {"zz", {}}},
              Style{}.with_bg(colors::kBlue));
    EXPECT_EQ(buf.lines(), Lines{"abcd "});
    EXPECT_EQ(buf.at(1, 0).fg, colors::kRed);
    EXPECT_TRUE(buf.at(2, 0).bold);
    EXPECT_FALSE(buf.at(4, 0).bold);
    EXPECT_EQ(buf.at(4, 0).bg, colors::kBlue);
}

TEST(Widgets, ParagraphStopsAtTheHeight) {
    // Two rows for three lines: the third is dropped, not drawn outside the area.
    Buffer buf = make(3, 2);
    const std::vector<Line> lines = {Line{{"one", {}}}, Line{{"two", {}}}, Line{{"six", {}}}};
    draw_paragraph(buf, buf.area(), lines);
    EXPECT_EQ(buf.lines(), (Lines{"one", "two"}));
}

TEST(Widgets, TableColumnsSpacingCutsAndColumnsLeftOut) {
    Buffer buf = make(9, 3);
    // With one blank between columns they start at 0, 4 and 7, and all three need 3 + 1 + 2 + 1 +
    // 4 = 11 columns.
    const std::array<std::uint16_t, 3> widths = {3, 2, 4};
    const TableRow header{{{"Sym", {}}, {"Px", {}}, {"Vol", {}}}, Style{}.with_bold()};
    // The header takes one of the three rows, so the last entry is not drawn. The second has a
    // single cell, and its missing ones stay blank.
    const std::vector<TableRow> rows = {
        {{{"AAPL", {}}, {"1.5", {}}, {"12", {}}}, fg(colors::kGreen)},
        {{{"X", {}}}, {}},
        {{{"never", {}}}, {}},
    };
    draw_table(buf, buf.area(), widths, header, rows);
    // The third column needs columns 7 to 10 of 9: it is left out whole, header and all.
    EXPECT_EQ(buf.lines(), (Lines{"Sym Px   ", "AAP 1.   ", "X        "}));
    // Column 8 belongs to the column that was left out, yet it has the header's style: a row's
    // style covers the full width, not just the cells with text.
    EXPECT_TRUE(buf.at(8, 0).bold);
    EXPECT_EQ(buf.at(8, 1).fg, colors::kGreen);
    Buffer wide = make(11, 2);
    draw_table(wide, wide.area(), widths, header, rows);
    EXPECT_EQ(wide.lines(), (Lines{"Sym Px Vol ", "AAP 1. 12  "})) << "fits exactly";
}

TEST(Widgets, TableInTinyAreas) {
    const std::array<std::uint16_t, 2> widths = {4, 4};
    const TableRow header{{{"head", {}}, {"more", {}}}, {}};
    const std::vector<TableRow> rows = {{{{"row", {}}}, {}}};
    // The area can be narrower than the first column, or have room for the header alone; drawing
    // must cope with both and with no area at all.
    for (const Rect r : {Rect{0, 0, 1, 1}, Rect{0, 0, 0, 0}, Rect{0, 0, 5, 1}}) {
        Buffer buf(r);
        draw_table(buf, r, widths, header, rows);
        EXPECT_EQ(buf.lines().size(), r.height);
    }
    // The second column would need columns 5 to 8, so only the first is drawn, and the header uses
    // up the single row.
    Buffer buf = make(5, 1);
    draw_table(buf, buf.area(), widths, header, rows);
    EXPECT_EQ(buf.lines(), Lines{"head "});
}

}  // namespace
}  // namespace vornel::term
