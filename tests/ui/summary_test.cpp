/*
 * Builds small sets of rows, draws the summary panel into a buffer and compares it with expected
 * runs of text and colour. Most tests go the same way: add rows to an App, call draw, then hand
 * one line's pieces to line_is, which adds the borders and blanks before the cell-by-cell
 * comparison. Rows 1 to 4 of the buffer are the breadth, sector, leader and HOD lines, between the
 * top and bottom borders. The tests on small areas and NaN averages compare plain text instead,
 * and the byte cut used for sector names is also tested directly.
 */
#include "ui/summary.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "rows_fixture.hpp"
#include "screen_check.hpp"

namespace vornel {
namespace {

using testing::add_row;
using testing::ink;
using testing::ink_bold;
using testing::Piece;
using testing::plain;
using testing::symbol_row;
namespace colors = term::colors;

// Wide enough that the lines expected through line_is fit whole; what happens when entries do not
// fit is a matter for the small-area test.
constexpr std::uint16_t kWidth = 90;
// Columns between the left and right borders: 88.
constexpr std::uint16_t kInner = kWidth - 2;

// The default height of 6 is two border rows and the four text lines. The panel fills the whole
// buffer, so buffer rows and panel rows are the same.
term::Buffer draw(const App& app, std::uint16_t width = kWidth, std::uint16_t height = 6) {
    term::Buffer buf(term::Rect{0, 0, width, height});
    render_summary(app, buf, buf.area());
    return buf;
}

// The pieces of one text line inside the border, filled with blanks to the right border.
::testing::AssertionResult line_is(const term::Buffer& buf, std::uint16_t line, std::vector<Piece> pieces) {
    // Counted in columns, not bytes: "│" takes three bytes but one column.
    std::size_t used = 0;
    for (const Piece& p : pieces) used += term::display_width(p.text);
    // Checked before the subtraction below, which is unsigned and would wrap to a huge blank run.
    if (used > kInner) return ::testing::AssertionFailure() << "expected line wider than the panel";
    pieces.insert(pieces.begin(), Piece{"│", plain()});
    // The blanks are expected in the plain look, so stray text or colour after the last entry
    // fails the comparison.
    pieces.push_back({std::string(kInner - used, ' '), plain()});
    pieces.push_back({"│", plain()});
    return testing::row_matches(buf, line, 0, pieces);
}

// Expected between entries of the sector and leader lines, never after the last one.
const Piece kSep{"  ·  ", plain()};

// A new App is drawn as it comes from create, so this also fixes the starting state: disconnected
// and without rows.
TEST(Summary, EmptyMapShowsZeroCountsAndNoData) {
    App app = App::create(100);
    const term::Buffer buf = draw(app);
    EXPECT_TRUE(testing::row_matches(buf, 0, 0,
                                     {{"┌", plain()},
                                      {" quillmark Scanner ", plain()},
                                      {[] {
                                           // The title takes 19 columns, which leaves 88 - 19 = 69
                                           // for the rule. It is built in a loop because "─" is
                                           // several bytes long and the fill constructor of
                                           // std::string repeats a single char.
                                           std::string s;
                                           for (int i = 0; i < kInner - 19; ++i) s += "─";
                                           return s;
                                       }(),
                                       plain()},
                                      {"┐", plain()}}));
    EXPECT_TRUE(line_is(buf, 1,
                        {{"●", ink(colors::kRed)},
                         {" Disconnected  │  0 symbols  │  ", plain()},
                         {"▲ 0", ink(colors::kGreen)},
                         {"  ", plain()},
                         {"▼ 0", ink(colors::kRed)},
                         {"  ", plain()},
                         {"─ 0", ink(colors::kDarkGray)}}));
    EXPECT_TRUE(line_is(buf, 2, {{"Sectors:  ", ink(colors::kDarkGray)}, {"no data", ink(colors::kDarkGray)}}));
    EXPECT_TRUE(line_is(buf, 3, {{"$ Leaders:  ", ink(colors::kDarkGray)}, {"no data", ink(colors::kDarkGray)}}));
    // With no breaks the line gives a count of 0 and leaves out the "Top:" part, unlike the two
    // lines above, which say "no data".
    EXPECT_TRUE(line_is(buf, 4, {{"HOD Breaks:  ", ink(colors::kDarkGray)}, {"0 symbols", plain()}}));
    // The corner is three bytes in UTF-8, hence the length of 3.
    EXPECT_EQ(testing::row_text(buf, 5).substr(0, 3), "└");
}

// Up and down do not need a price, so they can outnumber the priced rows: flat stays at 0.
TEST(Summary, BreadthCountsAndFlatFlooredAtZero) {
    struct Case {
        std::vector<std::pair<double, std::optional<double>>> rows;  // (last, chg)
        std::string priced, up, down, flat;
    };
    // Flat is priced - up - down, not a count of unchanged rows. In the first case 1 - 1 - 1 = -1
    // becomes 0; in the second 4 - 1 - 1 = 2. In the third, the rows with NaN and -0.0 are neither
    // up nor down, and 2 - 1 - 0 = 1 although there are two of them. A last price of zero, below
    // zero or NaN is not priced.
    const std::vector<Case> cases{
        {{{0.0, 1.0}, {-1.0, -1.0}, {5.0, std::nullopt}}, "1", "1", "1", "0"},
        {{{1.0, 2.0}, {1.0, -0.5}, {1.0, 0.0}, {1.0, std::nullopt}, {0.0, std::nullopt}}, "4", "1", "1", "2"},
        {{{NAN, 3.0}, {2.0, NAN}, {2.0, -0.0}}, "2", "1", "0", "1"},
        {{{0.0, 1.0}, {0.0, 2.0}, {0.0, -3.0}}, "0", "2", "1", "0"},
    };
    for (const auto& c : cases) {
        App app = App::create(100);
        // Numbers the symbols S0, S1 and on, so that the counts do not depend on what the store
        // does with a repeated symbol.
        int i = 0;
        for (const auto& [last, chg] : c.rows) {
            SymbolRow row = symbol_row("S" + std::to_string(i++), last);
            row.chg = chg;
            add_row(app, row);
        }
        EXPECT_TRUE(line_is(draw(app), 1,
                            {{"●", ink(colors::kRed)},
                             {" Disconnected  │  " + c.priced + " symbols  │  ", plain()},
                             {"▲ " + c.up, ink(colors::kGreen)},
                             {"  ", plain()},
                             {"▼ " + c.down, ink(colors::kRed)},
                             {"  ", plain()},
                             {"─ " + c.flat, ink(colors::kDarkGray)}}))
            << "priced " << c.priced << " up " << c.up << " down " << c.down;
    }
}

// The price stays at the default 10.0, so the row counts as priced; an empty chg makes a row with
// a sector but no change.
SymbolRow sector_row(const std::string& sym, const std::string& sector, std::optional<double> chg) {
    SymbolRow row = symbol_row(sym);
    row.sector = sector;
    row.chg = chg;
    return row;
}

// Rows are added in an order that differs from the expected one. By size of average the order is
// Beta 2.0, Gamma 1.0, Alpha 0.5, Delta 0.1; an order by signed value would put Beta last.
TEST(Summary, SectorsOrderedByMagnitudeOfAverage) {
    App app = App::create(100);
    add_row(app, sector_row("A1", "Alpha", 0.25));
    add_row(app, sector_row("A2", "Alpha", 0.75));  // average +0.5
    add_row(app, sector_row("B1", "Beta", -2.0));
    add_row(app, sector_row("C1", "Gamma", 1.5));
    add_row(app, sector_row("C2", "Gamma", 0.5));             // average +1.0
    add_row(app, sector_row("D1", "Delta", 0.1));             // fourth: not shown
    add_row(app, sector_row("E1", "Epsilon", std::nullopt));  // no chg: no sector entry
    // A change of 50 would lead the line if rows without a sector were gathered into an entry of
    // their own.
    SymbolRow no_sector = symbol_row("F1");
    no_sector.chg = 50.0;
    add_row(app, no_sector);
    const term::Buffer buf = draw(app);
    EXPECT_TRUE(line_is(buf, 2,
                        {{"Sectors:  ", ink(colors::kDarkGray)},
                         {"Beta ", plain()},
                         {"-2.0%", ink(colors::kRed)},
                         kSep,
                         {"Gamma ", plain()},
                         {"+1.0%", ink(colors::kGreen)},
                         kSep,
                         {"Alpha ", plain()},
                         {"+0.5%", ink(colors::kGreen)}}));
}

TEST(Summary, SectorAverageSignAndColour) {
    struct Case {
        std::vector<double> chgs;
        std::string text;
        term::Color colour;
    };
    // Sign and colour follow the average before it is rounded: -0.04 reads "-0.0%" in red and 0.04
    // reads "+0.0%" in green, though both round to zero. -1.25 lies exactly between two tenths and
    // is shown as -1.2, not -1.3.
    const std::vector<Case> cases{
        {{1.0, -1.0}, "+0.0%", colors::kWhite},  // exactly 0: plus sign, white
        {{-0.04}, "-0.0%", colors::kRed},          {{0.04}, "+0.0%", colors::kGreen},
        {{-0.0}, "+0.0%", colors::kWhite},          // negative zero is not negative
        {{-1.25}, "-1.2%", colors::kRed},           // a single row shows its own chg
        {{1e308, 1e308}, "+inf%", colors::kGreen},  // the sum overflows; no crash, no exponent
    };
    for (const auto& c : cases) {
        App app = App::create(100);
        // The rows share one sector under different symbols, so their changes meet in a single
        // average.
        for (std::size_t i = 0; i < c.chgs.size(); ++i) add_row(app, sector_row("S" + std::to_string(i), "Tech", c.chgs[i]));
        const term::Buffer buf = draw(app);
        EXPECT_TRUE(line_is(buf, 2, {{"Sectors:  ", ink(colors::kDarkGray)}, {"Tech ", plain()}, {c.text, ink(c.colour)}}))
            << c.text;
    }
}

TEST(Summary, SectorTextCutAtTwelveBytes) {
    struct Case {
        std::string sector, shown;
    };
    // The limit counts bytes, while the cut falls between graphemes. É takes two bytes, so
    // "Énergie ren" is 11 characters in 12 bytes. The flag is 8 bytes and 5 + 8 = 13 is too many.
    // In the keycap and accent cases the bare "1" or "e" would fit, but it goes together with the
    // marks that follow it.
    const std::vector<Case> cases{
        {"ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKL"},  // 20 ASCII characters: the first 12
        {"Health Care!", "Health Care!"},          // exactly 12 bytes: whole
        {"Energy", "Energy"},
        {"ABCDEFGHIJK€uro", "ABCDEFGHIJK"},  // the cut falls inside the three-byte €
        {"ABCDEFGHIJ€uro", "ABCDEFGHIJ"},    // 10 + 3 bytes: the € does not fit
        {"ABCDEFGHI€uro", "ABCDEFGHI€"},     // 9 + 3 bytes: it fits exactly
        {"株式会社テスト", "株式会社"},      // four three-byte characters fill 12 bytes
        {"Énergie renouvelable", "Énergie ren"},
        {"Flags\U0001F1EF\U0001F1F5", "Flags"},     // the cut falls inside the flag: never half of one
        {"Technology1\uFE0F\u20E3", "Technology"},  // nor of a keycap
        {"ABCDEFGHIJKe\u0301", "ABCDEFGHIJK"},      // an accent stays with its letter
    };
    for (const auto& c : cases) {
        App app = App::create(100);
        // The change is the same in each case, so only the name can make the line differ.
        add_row(app, sector_row("X", c.sector, 1.0));
        const term::Buffer buf = draw(app);
        EXPECT_TRUE(line_is(
            buf, 2, {{"Sectors:  ", ink(colors::kDarkGray)}, {c.shown + " ", plain()}, {"+1.0%", ink(colors::kGreen)}}))
            << c.sector;
    }
}

// Calls the cut itself, which allows other limits and raw invalid bytes that are awkward to follow
// through a drawn line.
TEST(Summary, CutToBytesKeepsWholeGraphemes) {
    struct Case {
        std::string in;
        std::size_t max;
        std::string want;
    };
    // A grapheme is kept only if its last byte is within the limit: "é" with limit 1 gives an
    // empty text, and the flag after "Flags" needs 13. Each stray byte is a unit of its own, so 11
    // letters and one \xff fill 12 and the second \xff is dropped.
    const std::vector<Case> cases{
        {"", 12, ""},
        {"ABC", 12, "ABC"},
        {"ABCDEFGHIJ€", 12, "ABCDEFGHIJ"},
        {"ABCDEFGHI€", 12, "ABCDEFGHI€"},
        {"ABCDEFGHIJKL€", 12, "ABCDEFGHIJKL"},
        {"€€€€€", 12, "€€€€"},
        {"😀😀😀😀", 12, "😀😀😀"},
        {"é", 1, ""},
        {"Flags\U0001F1EF\U0001F1F5", 12, "Flags"},
        {"Flags\U0001F1EF\U0001F1F5", 13, "Flags\U0001F1EF\U0001F1F5"},
        // Invalid bytes stay as they were; what crosses the cut is dropped.
        {"ABCDEFGHIJK\xff\xffZ", 12, "ABCDEFGHIJK\xff"},
        {"ABCDEFGHIJ\x80\x80\xe2\x82\xac", 12, "ABCDEFGHIJ\x80\x80"},
        {"ABCDEFGHIJK\xe2\x82", 12, "ABCDEFGHIJK"},  // a truncated sequence counts as one
    };
    for (const auto& c : cases) EXPECT_EQ(std::string(cut_to_bytes(c.in, c.max)), c.want) << c.in;
}

// The price is a parameter because it decides whether the row can be a leader at all; dvol only
// decides its rank.
SymbolRow leader_row(const std::string& sym, double last, double dvol) {
    SymbolRow row = symbol_row(sym, last);
    row.dvol = dvol;
    return row;
}

TEST(Summary, LeadersOneTwoOrThreeEntries) {
    const Piece head{"$ Leaders:  ", ink(colors::kDarkGray)};
    const auto sym = [](const std::string& s) { return Piece{s, ink_bold(colors::kWhite)}; };
    {
        App app = App::create(100);
        add_row(app, leader_row("AAA", 5.0, 1'000'000.0));
        EXPECT_TRUE(line_is(draw(app), 3, {head, sym("AAA"), {" $1.0M", plain()}}));
    }
    {
        App app = App::create(100);
        // The smaller amount goes in first but is expected second, so the order comes from dvol
        // and not from insertion. 2500 is shown as $2K, not $3K.
        add_row(app, leader_row("AAA", 5.0, 2500.0));
        add_row(app, leader_row("BBB", 5.0, 2'500'000.0));
        EXPECT_TRUE(line_is(draw(app), 3, {head, sym("BBB"), {" $2.5M", plain()}, kSep, sym("AAA"), {" $2K", plain()}}));
    }
    {
        App app = App::create(100);
        // 999 and 1000 lie on either side of the change of unit: the first is written out as $999,
        // the second as $1K.
        add_row(app, leader_row("D", 5.0, 999.0));
        add_row(app, leader_row("C", 5.0, 1000.0));
        add_row(app, leader_row("B", 5.0, 2500.0));
        add_row(app, leader_row("A", 5.0, 998.0));  // fourth: not shown
        add_row(app, leader_row("Z0", 0.0, 9e12));  // not priced: never a leader
        add_row(app, leader_row("Z1", -3.0, 9e12));
        add_row(app, leader_row("Z2", NAN, 9e12));
        EXPECT_TRUE(line_is(
            draw(app), 3,
            {head, sym("B"), {" $2K", plain()}, kSep, sym("C"), {" $1K", plain()}, kSep, sym("D"), {" $999", plain()}}));
    }
    {
        App app = App::create(100);
        // A row exists but has no price, so the line reads the same as for an empty map.
        add_row(app, leader_row("Z0", 0.0, 9e12));
        EXPECT_TRUE(line_is(draw(app), 3, {head, {"no data", ink(colors::kDarkGray)}}));
    }
}

SymbolRow hod_row(const std::string& sym, std::uint32_t hodc) {
    SymbolRow row = symbol_row(sym);
    row.hodc = hodc;
    return row;
}

TEST(Summary, HodBreaks) {
    const Piece head{"HOD Breaks:  ", ink(colors::kDarkGray)};
    // An entry is two pieces because the symbol is bold and the count beside it is not.
    const auto entry = [](const std::string& s, const std::string& n) {
        return std::vector<Piece>{{s, ink_bold(colors::kYellow)}, {" " + n + "x", ink(colors::kYellow)}};
    };
    {
        App app = App::create(100);
        // A count of 0 is no break: the row exists but is neither counted nor listed.
        add_row(app, hod_row("ZERO", 0));
        EXPECT_TRUE(line_is(draw(app), 4, {head, {"0 symbols", plain()}}));
    }
    {
        App app = App::create(100);
        // The largest 32-bit count must print as unsigned; read as a signed 32-bit number it would
        // be -1. The label stays "symbols" for a single one.
        add_row(app, hod_row("ONE", 4294967295u));
        std::vector<Piece> want{head, {"1 symbols", plain()}, {"  ·  Top: ", plain()}};
        for (auto& p : entry("ONE", "4294967295")) want.push_back(p);
        EXPECT_TRUE(line_is(draw(app), 4, want));
    }
    {
        // Four rows have a count above 0, so the line says 4, yet only the highest three are
        // listed: B 12, A 5, C 3. D is counted but not named, and E is neither.
        App app = App::create(100);
        add_row(app, hod_row("A", 5));
        add_row(app, hod_row("B", 12));
        add_row(app, hod_row("C", 3));
        add_row(app, hod_row("D", 1));
        add_row(app, hod_row("E", 0));
        std::vector<Piece> want{head, {"4 symbols", plain()}, {"  ·  Top: ", plain()}};
        for (auto& p : entry("B", "12")) want.push_back(p);
        want.push_back({"  ", plain()});
        for (auto& p : entry("A", "5")) want.push_back(p);
        want.push_back({"  ", plain()});
        for (auto& p : entry("C", "3")) want.push_back(p);
        EXPECT_TRUE(line_is(draw(app), 4, want));
    }
}

// The flag alone decides the status; rows kept from a lost connection still count.
TEST(Summary, DisconnectedKeepsCountingRows) {
    App app = App::create(100);
    for (int i = 0; i < 3; ++i) {
        SymbolRow row = symbol_row("R" + std::to_string(i));
        row.chg = 1.0;
        add_row(app, row);
    }
    // The same App is drawn twice with only the flag changed, so a difference beyond the dot and
    // the status word would show up.
    for (bool connected : {true, false}) {
        app.connected = connected;
        const term::Buffer buf = draw(app);
        EXPECT_TRUE(line_is(buf, 1,
                            {{"●", ink(connected ? colors::kGreen : colors::kRed)},
                             {connected ? " Connected  │  3 symbols  │  " : " Disconnected  │  3 symbols  │  ", plain()},
                             {"▲ 3", ink(colors::kGreen)},
                             {"  ", plain()},
                             {"▼ 0", ink(colors::kRed)},
                             {"  ", plain()},
                             {"─ 0", ink(colors::kDarkGray)}}));
    }
}

// Small or narrow areas draw what fits and nothing outside the area.
TEST(Summary, SmallAreasDrawWhatFits) {
    App app = App::create(100);
    add_row(app, hod_row("A", 5));
    // As x, y, width, height: nothing at all, one cell, borders with no room inside, then sizes
    // that cut lines or columns, and one taller than the panel's six rows. The offset of 1 leaves
    // cells above and to the left where stray drawing would be seen.
    const std::vector<term::Rect> areas{{0, 0, 0, 0},  {1, 1, 1, 1},  {1, 1, 2, 2},
                                        {1, 1, 10, 3}, {1, 1, 20, 4}, {1, 1, 30, 8}};
    for (const term::Rect area : areas) {
        term::Buffer buf(term::Rect{0, 0, 40, 10});
        render_summary(app, buf, area);
        for (std::uint16_t y = 0; y < 10; ++y)
            for (std::uint16_t x = 0; x < 40; ++x) {
                const bool inside = x >= area.x && x < area.right() && y >= area.y && y < area.bottom();
                if (!inside) {
                    EXPECT_EQ(buf.at(x, y).symbol, " ") << x << "," << y;
                }
            }
    }
    // Leaves 18 columns and two text rows inside the borders. The status takes 14 columns and the
    // priced count with its separator another 14, so only the status fits.
    term::Buffer buf(term::Rect{0, 0, 20, 4});
    render_summary(app, buf, buf.area());
    // The priced count does not fit whole: it is left out with its separator, not cut.
    EXPECT_EQ(testing::row_text(buf, 1), "│● Disconnected    │");
    EXPECT_EQ(testing::row_text(buf, 2), "│Sectors:  no data │");
    // The bottom border takes the last row of the area; the leader and HOD lines give way to it.
    EXPECT_EQ(testing::row_text(buf, 3), "└──────────────────┘");
}

// A NaN sector average is drawn as such (it ranks last; see the summary figures' tests).
TEST(Summary, NotANumberAverageIsDrawn) {
    // Three sectors are as many as the line shows, so the NaN one is drawn even in last place.
    App app = App::create(100);
    add_row(app, sector_row("N1", "Nan", INFINITY));
    add_row(app, sector_row("N2", "Nan", -INFINITY));  // inf + -inf: the average is NaN
    add_row(app, sector_row("A", "Small", 0.1));
    add_row(app, sector_row("B", "Big", -3.0));
    const term::Buffer buf = draw(app);
    // Looks only for the text, without a sign before NaN; its colour is not checked here.
    EXPECT_NE(testing::row_text(buf, 2).find("Nan NaN%"), std::string::npos) << testing::row_text(buf, 2);
}

}  // namespace
}  // namespace vornel
