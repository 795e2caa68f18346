// The summary panel in windows of every width: each entry of a line (a breadth figure, a
// sector with its change, a leader with its dollar amount, a HOD symbol with its count)
// is shown whole, with its separator, or not at all; the rightmost go first.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "rows_fixture.hpp"
#include "screen_check.hpp"
#include "ui/summary.hpp"

namespace vornel {
namespace {

using testing::add_row;
using testing::ink;
using testing::ink_bold;
using testing::Piece;
using testing::plain;
using testing::symbol_row;
namespace colors = term::colors;

// Four rows per line's list, each list's fourth not shown; every row priced, so the
// breadth line reads 12 symbols, 2 up, 2 down, 8 flat.
App market() {
    // Each group of rows sets only the fields of its own line. The sector rows keep a dvol and the
    // leader rows a chg that do not disturb the other lists, and the default price of 10.0 makes
    // all twelve rows priced: 12 - 2 - 2 = 8 flat.
    App app = App::create(100);
    app.connected = true;
    const auto sector = [&](const std::string& sym, const std::string& name, double chg) {
        SymbolRow row = symbol_row(sym);
        row.sector = name;
        row.chg = chg;
        add_row(app, row);
    };
    sector("S1", "Technology Hardware", -12.3);  // cut at 12 bytes
    sector("S2", "株式会社テスト", 4.5);         // wide characters
    // The three Greek letters take two bytes each, so 6 bytes and " Metal" fill the 12 and the
    // final "s" is cut.
    sector("S3", "αβγ Metals", -1.04);           // ambiguous characters: wide where the terminal says so
    // The smallest change by size, so it ranks fourth. It still counts as up in the breadth line.
    sector("S4", "Utilities", 0.2);
    const auto leader = [&](const std::string& sym, double dvol) {
        SymbolRow row = symbol_row(sym);
        row.dvol = dvol;
        add_row(app, row);
    };
    // Names and amounts of very different lengths make the entries run out of room at widths far
    // apart.
    leader("BERKSHIREHATHAWAY", 9.9e9);
    leader("VUN", 143.0e6);
    leader("BRKA", 21.2e6);
    leader("Z", 6.2e6);
    const auto hod = [&](const std::string& sym, std::uint32_t hodc) {
        SymbolRow row = symbol_row(sym);
        row.hodc = hodc;
        add_row(app, row);
    };
    hod("ABCDEFGHIJKLMNOPQRSTU", 4294967295u);
    hod("QRSTUV", 123456);
    hod("AB", 12);
    hod("C", 1);
    return app;
}

// One summary line of the market above: its lead, then its entries each with the
// separator in front of it, as the full line shows them.
struct ExpectedLine {
    // Stays at any width tested; the entries after it are what a narrow window takes away.
    std::vector<Piece> lead;
    // The separator belongs to the entry it precedes, so leaving out an entry takes its separator
    // along and no line ends in a dangling one.
    std::vector<std::vector<Piece>> entries;
};

const Piece kSep{"  ·  ", plain()};

// The position in this list is the row in the panel: element 0 is row 1. Within a line the entries
// must stand in the order drawn, since the test takes them from the front.
std::vector<ExpectedLine> market_lines() {
    return {
        {{{"●", ink(colors::kGreen)}, {" Connected", plain()}},
         {{{"  │  12 symbols", plain()}},
          {{"  │  ", plain()}, {"▲ 2", ink(colors::kGreen)}},
          {{"  ", plain()}, {"▼ 2", ink(colors::kRed)}},
          {{"  ", plain()}, {"─ 8", ink(colors::kDarkGray)}}}},
        {{{"Sectors:  ", ink(colors::kDarkGray)}},
         {{{"Technology H ", plain()}, {"-12.3%", ink(colors::kRed)}},
          {kSep, {"株式会社 ", plain()}, {"+4.5%", ink(colors::kGreen)}},
          {kSep, {"αβγ Metal ", plain()}, {"-1.0%", ink(colors::kRed)}}}},
        {{{"$ Leaders:  ", ink(colors::kDarkGray)}},
         {{{"BERKSHIREHATHAWAY", ink_bold(colors::kWhite)}, {" $9.9B", plain()}},
          {kSep, {"VUN", ink_bold(colors::kWhite)}, {" $143.0M", plain()}},
          {kSep, {"BRKA", ink_bold(colors::kWhite)}, {" $21.2M", plain()}}}},
        {{{"HOD Breaks:  ", ink(colors::kDarkGray)}},
         {{{"4 symbols", plain()}},
          {{"  ·  Top: ", plain()},
           {"ABCDEFGHIJKLMNOPQRSTU", ink_bold(colors::kYellow)},
           {" 4294967295x", ink(colors::kYellow)}},
          {{"  ", plain()}, {"QRSTUV", ink_bold(colors::kYellow)}, {" 123456x", ink(colors::kYellow)}},
          {{"  ", plain()}, {"AB", ink_bold(colors::kYellow)}, {" 12x", ink(colors::kYellow)}}}},
    };
}

// Joins the pieces without their looks, for measuring and for comparing whole rows as text.
std::string text_of(const std::vector<Piece>& pieces) {
    std::string text;
    for (const Piece& p : pieces) text += p.text;
    return text;
}

// The ambiguous setting must be in place before the panel is rendered, because it decides how many
// columns characters such as "α" take and so which entries fit.
term::Buffer draw(const App& app, std::uint16_t width, term::AmbiguousAs ambiguous) {
    term::Buffer buf(term::Rect{0, 0, width, 6});
    buf.set_ambiguous(ambiguous);
    render_summary(app, buf, buf.area());
    return buf;
}

struct AmbiguousCase {
    // Also becomes the end of the test's name, so it must be unique and made of letters, digits or
    // underscores, as GoogleTest requires.
    const char* name;
    term::AmbiguousAs ambiguous;
};

// GoogleTest finds this through the argument's namespace and prints the name in failures; without
// it the parameter would appear as raw bytes.
void PrintTo(const AmbiguousCase& c, std::ostream* out) { *out << c.name; }

class SummaryAtEveryWidth : public ::testing::TestWithParam<AmbiguousCase> {};

// At every width the line is its lead and then as many whole entries, in order, as fit:
// never a cut one, never a gap where one was left out, nothing drawn after the last.
TEST_P(SummaryAtEveryWidth, EachEntryIsWholeOrLeftOut) {
    const term::AmbiguousAs ambiguous = GetParam().ambiguous;
    const App app = market();
    const std::vector<ExpectedLine> lines = market_lines();
    // One set per line, holding the different numbers of entries that were expected across the
    // widths.
    std::vector<std::set<std::size_t>> counts_seen(lines.size());
    // The narrowest, 20, leaves 18 columns, where a lead fits but no first entry does. The longest
    // line, the HOD one, takes 89 columns with narrow ambiguous characters, well within the
    // widest.
    for (std::uint16_t width = 20; width <= 140; ++width) {
        const term::Buffer buf = draw(app, width, ambiguous);
        // The borders take one cell on each side in both ambiguous modes.
        const std::size_t inner = width - 2u;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const auto y = static_cast<std::uint16_t>(1 + i);
            std::vector<Piece> shown = lines[i].lead;
            std::size_t used = term::display_width(text_of(shown), ambiguous);
            // Stops the test before inner - used, an unsigned difference, could wrap.
            ASSERT_LE(used, inner) << "the lead always fits at these widths";
            std::size_t count = 0;
            for (const auto& entry : lines[i].entries) {
                const std::size_t entry_width = term::display_width(text_of(entry), ambiguous);
                // Stops at the first entry that does not fit, even if a later one would. At width
                // 32 the leader line has 30 columns: the first entry needs 12 + 23 = 35 and is
                // left out, and VUN, which would fit with 12 + 16 = 28, must not take its place.
                if (used + entry_width > inner) break;
                shown.insert(shown.end(), entry.begin(), entry.end());
                used += entry_width;
                ++count;
            }
            counts_seen[i].insert(count);
            EXPECT_EQ(testing::row_text(buf, y), "│" + text_of(shown) + std::string(inner - used, ' ') + "│")
                << "width " << width << ", line " << y << ", " << count << " entries fit";
            // Text alone would not show a leftover colour on a blank cell, so the looks are
            // checked too, from the first free column up to and including the right border.
            EXPECT_TRUE(testing::looks_are(buf, y, static_cast<std::uint16_t>(1 + used), width, plain()))
                << "width " << width << ", line " << y << ": nothing of a left-out entry stays";
            // row_matches measures characters without being told the ambiguous mode, so its
            // columns would drift from the buffer's in the wide case. There the text and the blank
            // looks above have to do.
            if (ambiguous == term::AmbiguousAs::Narrow) {
                // The border is added only now: the row text above puts its own border in front of
                // these pieces.
                shown.insert(shown.begin(), Piece{"│", plain()});
                EXPECT_TRUE(testing::row_matches(buf, y, 0, shown)) << "width " << width;
            }
        }
    }
    // The widths reach every count of entries, from none to all, on every line.
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(counts_seen[i].size(), lines[i].entries.size() + 1) << "line " << i + 1;
}

// Runs the whole sweep once for each mode; the last argument names the two runs after their cases
// instead of numbering them.
INSTANTIATE_TEST_SUITE_P(Summary, SummaryAtEveryWidth,
                         ::testing::Values(AmbiguousCase{"AmbiguousNarrow", term::AmbiguousAs::Narrow},
                                           AmbiguousCase{"AmbiguousWide", term::AmbiguousAs::Wide}),
                         [](const ::testing::TestParamInfo<AmbiguousCase>& param) { return param.param.name; });

// Where everything fits, the panel is the full panel, cell by cell, up to the right border.
TEST(SummaryWide, EverythingFitsAsBefore) {
    // Leaves 98 columns inside the borders, more than the 89 of the longest line.
    const term::Buffer buf = draw(market(), 100, term::AmbiguousAs::Narrow);
    // Takes the pieces by value because it adds to them: borders at both ends and blanks up to the
    // right one, so that the comparison covers each cell of the row.
    const auto full = [](std::vector<Piece> pieces) {
        std::size_t used = 0;
        for (const Piece& p : pieces) used += term::display_width(p.text);
        pieces.insert(pieces.begin(), Piece{"│", plain()});
        pieces.push_back({std::string(98 - used, ' '), plain()});
        pieces.push_back({"│", plain()});
        return pieces;
    };
    EXPECT_TRUE(testing::row_matches(buf, 1, 0,
                                     full({{"●", ink(colors::kGreen)},
                                           {" Connected  │  12 symbols  │  ", plain()},
                                           {"▲ 2", ink(colors::kGreen)},
                                           {"  ", plain()},
                                           {"▼ 2", ink(colors::kRed)},
                                           {"  ", plain()},
                                           {"─ 8", ink(colors::kDarkGray)}})));
    // The four wide characters take eight columns, and row_matches also expects an empty cell
    // after each of them.
    EXPECT_TRUE(testing::row_matches(buf, 2, 0,
                                     full({{"Sectors:  ", ink(colors::kDarkGray)},
                                           {"Technology H ", plain()},
                                           {"-12.3%", ink(colors::kRed)},
                                           kSep,
                                           {"株式会社 ", plain()},
                                           {"+4.5%", ink(colors::kGreen)},
                                           kSep,
                                           {"αβγ Metal ", plain()},
                                           {"-1.0%", ink(colors::kRed)}})));
    EXPECT_TRUE(testing::row_matches(buf, 3, 0,
                                     full({{"$ Leaders:  ", ink(colors::kDarkGray)},
                                           {"BERKSHIREHATHAWAY", ink_bold(colors::kWhite)},
                                           {" $9.9B", plain()},
                                           kSep,
                                           {"VUN", ink_bold(colors::kWhite)},
                                           {" $143.0M", plain()},
                                           kSep,
                                           {"BRKA", ink_bold(colors::kWhite)},
                                           {" $21.2M", plain()}})));
    // The count says 4 while three symbols are listed; C, with a count of 1, is the fourth.
    EXPECT_TRUE(testing::row_matches(buf, 4, 0,
                                     full({{"HOD Breaks:  ", ink(colors::kDarkGray)},
                                           {"4 symbols", plain()},
                                           {"  ·  Top: ", plain()},
                                           {"ABCDEFGHIJKLMNOPQRSTU", ink_bold(colors::kYellow)},
                                           {" 4294967295x", ink(colors::kYellow)},
                                           {"  ", plain()},
                                           {"QRSTUV", ink_bold(colors::kYellow)},
                                           {" 123456x", ink(colors::kYellow)},
                                           {"  ", plain()},
                                           {"AB", ink_bold(colors::kYellow)},
                                           {" 12x", ink(colors::kYellow)}})));
}

// A leader's dollar amount is whole or absent: never "$14" for "$143.0M".
TEST(SummaryNarrow, LeaderFigureNeverCut) {
    // The names are long and nearly equal in length, with the shortest entry last, so that a small
    // change of width is enough to lose a figure.
    App app = App::create(100);
    const auto leader = [&](const std::string& sym, double dvol) {
        SymbolRow row = symbol_row(sym);
        row.dvol = dvol;
        add_row(app, row);
    };
    leader("LONGNAMEONE", 9.9e9);
    leader("LONGNAMETWO", 1.2e9);
    leader("VUN", 143.0e6);
    // The cases come in pairs, an exact fit and one column less. The two borders add 2 to each
    // sum: 67 + 2 = 69 holds three leaders, 12 + 17 + 22 + 2 = 53 holds two, and 12 + 17 + 2 = 31
    // holds one. At 30 only the lead is left, without "no data", since leaders do exist.
    struct Case {
        std::uint16_t width;
        std::string line;
    };
    // "$ Leaders:  " and the three entries take 12 + 17 + 22 + 16 = 67 columns.
    const std::vector<Case> cases{
        {69, "│$ Leaders:  LONGNAMEONE $9.9B  ·  LONGNAMETWO $1.2B  ·  VUN $143.0M│"},
        {68, "│$ Leaders:  LONGNAMEONE $9.9B  ·  LONGNAMETWO $1.2B               │"},
        {53, "│$ Leaders:  LONGNAMEONE $9.9B  ·  LONGNAMETWO $1.2B│"},
        {52, "│$ Leaders:  LONGNAMEONE $9.9B                     │"},
        {31, "│$ Leaders:  LONGNAMEONE $9.9B│"},
        {30, "│$ Leaders:                  │"},
    };
    // Row 3 of the panel is the leader line. Only its text is compared; the looks are covered by
    // the tests above.
    for (const Case& c : cases)
        EXPECT_EQ(testing::row_text(draw(app, c.width, term::AmbiguousAs::Narrow), 3), c.line) << "width " << c.width;
}

}  // namespace
}  // namespace vornel
