#include "ui/table.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "rows_fixture.hpp"
#include "screen_check.hpp"

namespace vornel {
namespace {

using testing::add_row;
using testing::ink;
using testing::ink_bold;
using testing::Look;
using testing::on;
using testing::Piece;
using testing::plain;
using testing::symbol_row;
namespace colors = term::colors;

constexpr std::uint16_t kWidth = 87;  // the 85 columns of a scanner view and the border
constexpr std::uint16_t kInner = kWidth - 2;
constexpr term::Color kStripe = term::Color::rgb(20, 20, 28);
// The widths add up to 76, and nine one-column gaps make 85, which fills kInner exactly.
constexpr std::array<std::uint16_t, 10> kScannerWidths{7, 8, 8, 8, 7, 8, 8, 7, 8, 7};
// These take 47 columns and five gaps, 52 in all, so an after-hours line ends in 33 blanks at the
// default width.
constexpr std::array<std::uint16_t, 6> kAfterHoursWidths{7, 8, 8, 8, 8, 8};
constexpr std::size_t kAllTab = 7;  // "8:All": sorted by symbol, so the order is known

// Row layout of a frame of height H: border, tab bar, blank, table (header first), footer, border.
constexpr std::uint16_t kTabBarRow = 1;
constexpr std::uint16_t kHeaderRow = 3;

// At the default height of 12 the table gets 12 - 5 = 7 lines: the header at row 3, six data rows
// at 4 to 9, then the footer at 10.
term::Buffer draw(const App& app, std::uint16_t width = kWidth, std::uint16_t height = 12) {
    term::Buffer buf(term::Rect{0, 0, width, height});
    render_table(app, buf, buf.area());
    return buf;
}

// A table line as the cells should read: each cell's text in its look, the rest of its
// column and the gap after it blank, all on the line's background, up to the border.
std::vector<Piece> table_line(const std::vector<Piece>& cells, std::span<const std::uint16_t> widths, term::Color bg,
                              std::uint16_t inner_width = kInner) {
    std::vector<Piece> out{{"│", plain()}};
    std::size_t used = 0;
    // The padding carries the row's background but no other style, so a cell's colour or weight
    // must end with its text.
    const Look blank = on(plain(), bg);
    for (std::size_t i = 0; i < cells.size(); ++i) {
        // Cell texts must fit their column, since the padding is the column width minus this
        // display width. Measuring in columns keeps the count right for symbols with wide
        // characters.
        const std::size_t w = term::display_width(cells[i].text);
        EXPECT_LE(w, widths[i]) << "expected cell wider than its column: " << cells[i].text;
        out.push_back({cells[i].text, on(cells[i].look, bg)});
        out.push_back({std::string(widths[i] - w, ' '), blank});
        used += widths[i];
        // The last column has no gap after it; the blanks up to the border follow directly.
        if (i + 1 < widths.size()) {
            out.push_back({" ", blank});
            ++used;
        }
    }
    out.push_back({std::string(inner_width - used, ' '), blank});
    out.push_back({"│", plain()});
    return out;
}

std::vector<Piece> header_line(const std::vector<std::string>& texts, std::span<const std::uint16_t> widths,
                               term::Color colour) {
    // Unlike in table_line, the gaps share the look of the texts, so the header style runs
    // unbroken across the line.
    const Look look{colour, {}, true, true};
    std::vector<Piece> out{{"│", plain()}};
    std::size_t used = 0;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        out.push_back({texts[i] + (i + 1 < texts.size() ? " " : ""), look});
        // Adds the column widths without measuring, which works because the header texts are
        // already padded to their columns: " Sym   " is 7 characters for a width of 7. The row is
        // filled to kInner, so the result suits frames of the default width.
        used += widths[i] + (i + 1 < texts.size() ? 1 : 0);
    }
    out.push_back({std::string(kInner - used, ' '), look});  // the whole header line is styled
    out.push_back({"│", plain()});
    return out;
}

const std::vector<std::string> kScannerHeaders{" Sym   ",  " Last   ", " Chg%   ", " Vol    ", " RVol  ",
                                               " Gap%   ", " HOD    ", " HOD#  ",  " $Vol   ", " VPM   "};
const std::vector<std::string> kAfterHoursHeaders{" Sym   ", " Last   ", " Chg%   ", " Prev   ", " Vol    ", " $Vol   "};

constexpr std::uint16_t kWideWidth = 120;  // the whole tab bar needs 88 columns and the search state more

// The labels take 80 columns and the eight spaces between them 8, which gives the 88 at which the
// bar just fits. Changing a label moves that limit, and the cases that test 87 and 88 with it.
const std::vector<std::string> kFullTabs{"[1:Volume]", "[2:Gainers]", "[3:Losers]", "[4:Gaps]", "[5:Active]",
                                         "[6:HOD]",    "[7:Vol/Min]", "[8:All]",    "[9:AH]"};

// The tabs as drawn when they are shrunk: the selected one keeps its label, the others
// show their digit.
std::vector<std::string> shrunk_tabs(std::size_t selected) {
    std::vector<std::string> tabs{"[1]", "[2]", "[3]", "[4]", "[5]", "[6]", "[7]", "[8]", "[9]"};
    tabs[selected] = kFullTabs[selected];
    return tabs;
}

// The tab bar row: the nine tabs (a space after each of the first eight), the tail, blanks
// up to the border. The selected tab is black on white (on cyan for the after-hours view).
std::vector<Piece> tab_bar(const std::vector<std::string>& tabs, std::size_t selected, std::vector<Piece> tail,
                           std::uint16_t inner_width = kWideWidth - 2) {
    std::vector<Piece> out{{"│", plain()}};
    std::size_t used = 0;
    const Look dim = ink(colors::kDarkGray);
    for (std::size_t i = 0; i < 9; ++i) {
        const Look chosen = on(ink_bold(colors::kBlack), i == 8 ? colors::kCyan : colors::kWhite);
        out.push_back({tabs[i], i == selected ? chosen : dim});
        used += tabs[i].size();
        if (i < 8) {
            out.push_back({" ", plain()});
            ++used;
        }
    }
    for (const Piece& p : tail) {
        out.push_back(p);
        used += term::display_width(p.text);
    }
    out.push_back({std::string(inner_width - used, ' '), plain()});
    out.push_back({"│", plain()});
    return out;
}

// For frames of kWideWidth without shrunk tabs: it relies on the default inner width of 118.
std::vector<Piece> tab_bar(std::size_t selected, std::vector<Piece> tail) {
    return tab_bar(kFullTabs, selected, std::move(tail));
}

TEST(Table, TabBarShowsViewAndSearchState) {
    struct Case {
        std::size_t tab;
        bool search_mode;
        std::string query;
        std::vector<Piece> tail;
    };
    const std::vector<Case> cases{
        {2, false, "ab", {{"  ", plain()}, {"Filter: ab", ink(colors::kCyan)}}},
        {0, false, "", {}},
        {7, false, "", {}},
        {8, false, "", {}},
        {0, true, "", {{"  ", plain()}, {"Search: _", ink(colors::kYellow)}}},
        {5, true, "xy", {{"  ", plain()}, {"Search: xy_", ink(colors::kYellow)}}},  // search mode wins over the filter
        {8, false, "ÄÖ", {{"  ", plain()}, {"Filter: ÄÖ", ink(colors::kCyan)}}},
    };
    for (const auto& c : cases) {
        App app = App::create(100);
        app.tab = c.tab;
        app.search_mode = c.search_mode;
        app.search_query = c.query;
        EXPECT_TRUE(testing::row_matches(draw(app, kWideWidth), kTabBarRow, 0, tab_bar(c.tab, c.tail)))
            << "tab " << c.tab << " search " << c.search_mode << " query " << c.query;
    }
}

// The whole bar fits when all nine full labels and the search or filter text take at most
// the inner width (88 columns without a search state); otherwise the tabs that are not
// selected shrink to their digit, keeping their colours, and the search state stays in sight.
TEST(Table, TabBarShrinksTheTabsNotSelectedWhenTheWholeBarDoesNotFit) {
    struct Case {
        const char* name;
        std::uint16_t inner;
        std::size_t tab;
        bool search_mode;
        std::string query;
        bool full;  // all labels shown in full
        std::vector<Piece> tail;
    };
    const std::vector<Piece> none{};
    const std::vector<Piece> search_ab{{"  ", plain()}, {"Search: ab_", ink(colors::kYellow)}};
    const std::vector<Piece> filter_ab{{"  ", plain()}, {"Filter: ab", ink(colors::kCyan)}};
    const std::vector<Piece> search_empty{{"  ", plain()}, {"Search: _", ink(colors::kYellow)}};
    const std::string long_query = "abcdefghijklmnopqrstuvwxyz0123";
    const std::vector<Piece> search_long{{"  ", plain()}, {"Search: " + long_query + "_", ink(colors::kYellow)}};
    const std::vector<Case> cases{
        {"normal at 78", 78, 0, false, "", false, none},
        {"normal at 87", 87, 2, false, "", false, none},
        {"normal at 88 fits exactly", 88, 0, false, "", true, none},
        {"normal at 118", 118, 1, false, "", true, none},
        {"after-hours selected at 78", 78, 8, false, "", false, none},
        {"after-hours selected at 88", 88, 8, false, "", true, none},
        {"search at 78", 78, 0, true, "ab", false, search_ab},
        {"empty search at 78", 78, 6, true, "", false, search_empty},
        {"search at 87", 87, 1, true, "ab", false, search_ab},
        {"search at 88", 88, 0, true, "ab", false, search_ab},
        {"search at 118", 118, 0, true, "ab", true, search_ab},
        {"search with after-hours at 78", 78, 8, true, "ab", false, search_ab},
        {"long search at 118", 118, 3, true, long_query, false, search_long},
        {"filter at 78", 78, 1, false, "ab", false, filter_ab},
        {"filter at 87", 87, 7, false, "ab", false, filter_ab},
        {"filter at 88", 88, 0, false, "ab", false, filter_ab},
        {"filter at 118", 118, 4, false, "ab", true, filter_ab},
        {"filter with after-hours at 87", 87, 8, false, "ab", false, filter_ab},
    };
    for (const auto& c : cases) {
        App app = App::create(100);
        app.tab = c.tab;
        app.search_mode = c.search_mode;
        app.search_query = c.query;
        const std::vector<std::string> tabs = c.full ? kFullTabs : shrunk_tabs(c.tab);
        EXPECT_TRUE(testing::row_matches(draw(app, static_cast<std::uint16_t>(c.inner + 2)), kTabBarRow, 0,
                                         tab_bar(tabs, c.tab, c.tail, c.inner)))
            << c.name;
    }
}

// Where even the shrunk bar is too wide, it is cut at the right edge.
TEST(Table, ShrunkTabBarCutAtTheRightEdge) {
    App app = App::create(100);
    app.tab = 1;
    app.search_mode = true;
    app.search_query = "ab";
    // Inside 30 columns the cut falls within the sixth tab, and the search state is out of sight
    // altogether.
    EXPECT_EQ(testing::row_text(draw(app, 32, 8), kTabBarRow), "│[1] [2:Gainers] [3] [4] [5] [6│");
    app.search_query = std::string(70, 'x');
    const std::string text = testing::row_text(draw(app, 80, 8), kTabBarRow);
    // The shrunk tabs take 43 of the 78 inner columns and "  Search: " another 10, so 25 of the 70
    // letters remain and the cursor at the end is cut off.
    EXPECT_EQ(text, "│[1] [2:Gainers] [3] [4] [5] [6] [7] [8] [9]  Search: " + std::string(25, 'x') + "│");
}

TEST(Table, TabBarCutAtTheRightEdge) {
    App app = App::create(100);
    app.search_mode = true;
    app.search_query = "a long query that runs past the edge of the table region";
    const term::Buffer buf = draw(app, 40, 8);
    // The selected label takes 10 columns and seven shrunk tabs with their spaces 28, which fills
    // the 38 inside exactly. The right border must still be there after the cut.
    EXPECT_EQ(testing::row_text(buf, kTabBarRow), "│[1:Volume] [2] [3] [4] [5] [6] [7] [8]│");
    // A bar that wrapped or started a row too high would damage this line.
    EXPECT_EQ(testing::row_text(buf, 0), "┌──────────────────────────────────────┐");
}

SymbolRow full_row() {
    SymbolRow row = symbol_row("AAPL", 0.5);
    row.chg = -1.25;
    row.vol = 12'345'678;
    row.rvol = 2.0;
    row.gap.reset();
    row.hod = 1.0;
    row.hodc = 3;
    row.dvol = 45'600.0;
    row.vpm = 1500;
    return row;
}

TEST(Table, ScannerHeaderAndRowCellByCell) {
    App app = App::create(100);
    add_row(app, full_row());
    const term::Buffer buf = draw(app);
    EXPECT_TRUE(testing::row_matches(buf, kHeaderRow, 0, header_line(kScannerHeaders, kScannerWidths, colors::kWhite)));
    EXPECT_TRUE(testing::row_matches(buf, kHeaderRow + 1, 0,
                                     table_line({{" AAPL  ", ink_bold(colors::kWhite)},
                                                 {"  0.5000", plain()},
                                                 {"   -1.2%", ink(colors::kRed)},
                                                 {"   12.3M", plain()},
                                                 {"   2.0x", ink(colors::kCyan)},
                                                 {"       -", ink(colors::kDarkGray)},
                                                 {"    1.00", plain()},
                                                 {"      3", ink(colors::kYellow)},
                                                 {"    $46K", plain()},
                                                 {"     2K", plain()}},
                                                kScannerWidths, colors::kReset)));
}

// A large cap's billions keep their unit inside the 8-column cells.
TEST(Table, BillionsKeepTheirUnitInTheCell) {
    App app = App::create(100);
    SymbolRow row = full_row();
    row.vol = 2'345'000'000;
    row.dvol = 9'870'000'000.0;
    row.vpm = 1'500'000'000;
    add_row(app, row);
    const term::Buffer buf = draw(app);
    EXPECT_TRUE(testing::row_matches(buf, kHeaderRow + 1, 0,
                                     table_line({{" AAPL  ", ink_bold(colors::kWhite)},
                                                 {"  0.5000", plain()},
                                                 {"   -1.2%", ink(colors::kRed)},
                                                 {"    2.3B", plain()},
                                                 {"   2.0x", ink(colors::kCyan)},
                                                 {"       -", ink(colors::kDarkGray)},
                                                 {"    1.00", plain()},
                                                 {"      3", ink(colors::kYellow)},
                                                 {"   $9.9B", plain()},
                                                 {"   1.5B", plain()}},
                                                kScannerWidths, colors::kReset)));
}

TEST(Table, AfterHoursHeaderAndRowCellByCell) {
    App app = App::create(100);
    app.tab = 8;
    app.ah_rows.push_back(AhRow{"NVDA", std::nullopt, 0.0, 1234.5, 0.0, -5000, 2'500'000.0});
    app.ah_rows.push_back(AhRow{"TSLA", std::nullopt, 3.0, 2.0, 50.0, 999, 999.4});
    const term::Buffer buf = draw(app);
    EXPECT_TRUE(testing::row_matches(buf, kHeaderRow, 0, header_line(kAfterHoursHeaders, kAfterHoursWidths, colors::kCyan)));
    EXPECT_TRUE(testing::row_matches(buf, kHeaderRow + 1, 0,
                                     table_line({{" NVDA  ", ink_bold(colors::kWhite)},
                                                 {"       -", plain()},
                                                 {"   +0.0%", ink(colors::kWhite)},
                                                 {" 1234.50", ink(colors::kDarkGray)},
                                                 {"   -5000", plain()},
                                                 {"   $2.5M", plain()}},
                                                kAfterHoursWidths, colors::kReset)));
    EXPECT_TRUE(testing::row_matches(buf, kHeaderRow + 2, 0,
                                     table_line({{" TSLA  ", ink_bold(colors::kWhite)},
                                                 {"    3.00", plain()},
                                                 {"  +50.0%", ink(colors::kGreen)},
                                                 {"    2.00", ink(colors::kDarkGray)},
                                                 {"     999", plain()},
                                                 {"    $999", plain()}},
                                                kAfterHoursWidths, kStripe)));
}

// The colour of a cell follows its value; an absent value is a dark gray "-".
TEST(Table, CellColoursFollowValues) {
    struct Case {
        std::optional<double> chg, rvol, gap;
        std::uint32_t hodc;
        std::string chg_text, rvol_text, gap_text, hodc_text;
        term::Color chg_colour, rvol_colour, gap_colour, hodc_colour;
    };
    const std::vector<Case> cases{
        {0.0, 1.99, -7.5, 0, "   +0.0%", "   2.0x", "   -7.5%", "      0", colors::kWhite, colors::kWhite, colors::kRed,
         colors::kDarkGray},
        {-0.0, 2.0, 5.0, 1, "   +0.0%", "   2.0x", "   +5.0%", "      1", colors::kWhite, colors::kCyan, colors::kGreen,
         colors::kYellow},
        // Figures too long for their column show '#' signs, never a cut figure.
        {-0.04, std::nullopt, 0.04, 4294967295u, "   -0.0%", "      -", "   +0.0%", "#######", colors::kRed,
         colors::kDarkGray, colors::kGreen, colors::kYellow},
        {NAN, NAN, std::nullopt, 7, "    NaN%", "   NaNx", "       -", "      7", colors::kWhite, colors::kWhite,
         colors::kDarkGray, colors::kYellow},
        {std::nullopt, 1e300, NAN, 0, "       -", "#######", "    NaN%", "      0", colors::kDarkGray, colors::kCyan,
         colors::kWhite, colors::kDarkGray},
    };
    for (const auto& c : cases) {
        App app = App::create(100);
        SymbolRow row = full_row();
        row.chg = c.chg;
        row.rvol = c.rvol;
        row.gap = c.gap;
        row.hodc = c.hodc;
        add_row(app, row);
        const term::Buffer buf = draw(app);
        const std::uint16_t y = kHeaderRow + 1;
        // Columns start at 1 + the widths and gaps before them.
        EXPECT_TRUE(testing::row_matches(buf, y, 18, {{c.chg_text, ink(c.chg_colour)}})) << c.chg_text;
        EXPECT_TRUE(testing::row_matches(buf, y, 36, {{c.rvol_text, ink(c.rvol_colour)}})) << c.rvol_text;
        EXPECT_TRUE(testing::row_matches(buf, y, 44, {{c.gap_text, ink(c.gap_colour)}})) << c.gap_text;
        EXPECT_TRUE(testing::row_matches(buf, y, 62, {{c.hodc_text, ink(c.hodc_colour)}})) << c.hodc_text;
        EXPECT_EQ(buf.at(69, y).symbol, " ");  // the gap after the HOD# column
    }
}

// Zero-padded numbers make alphabetical order equal numeric order as long as count stays at 1000
// or below, so a line's symbol can be worked out from its index. Prices start at 1.0, because a
// row without a positive price would be in no scanner view.
void add_symbols(App& app, int count) {
    for (int i = 0; i < count; ++i) {
        char sym[16];
        std::snprintf(sym, sizeof sym, "S%03d", i);
        add_row(app, symbol_row(sym, 1.0 + i));
    }
}

// The first line shown always has the default background, whatever the scroll, over the
// whole line width; and it is set explicitly, over whatever the frame held before.
TEST(Table, StripesStayInPlaceWhenScrolled) {
    App app = App::create(100);
    app.tab = kAllTab;
    add_symbols(app, 20);
    for (std::size_t scroll : {0u, 1u, 2u, 7u, 19u}) {
        app.scroll = scroll;
        term::Buffer buf(term::Rect{0, 0, kWidth, 12});
        buf.set_style(buf.area(), term::Style{}.with_bg(colors::kBlue));  // a previous frame's colours
        render_table(app, buf, buf.area());
        const std::size_t shown = std::min<std::size_t>(6, 20 - scroll);
        for (std::size_t i = 0; i < shown; ++i) {
            const auto y = static_cast<std::uint16_t>(kHeaderRow + 1 + i);
            const term::Color bg = i % 2 == 0 ? colors::kReset : kStripe;
            char sym[32];
            std::snprintf(sym, sizeof sym, " S%03zu  ", scroll + i);
            EXPECT_EQ(testing::row_text(buf, y).substr(3, 7), sym) << "scroll " << scroll << " line " << i;
            for (std::uint16_t x = 1; x <= kInner; ++x)
                ASSERT_EQ(buf.at(x, y).bg, bg) << "scroll " << scroll << " line " << i << " col " << x;
        }
    }
}

TEST(Table, ScrollPastTheEndShowsTheLastRow) {
    App app = App::create(100);
    app.tab = kAllTab;
    add_symbols(app, 40);
    // Far beyond 40 rows, so the drawing has to use 39, the index of the last row. The app is
    // passed to draw as const, so the limit is applied while drawing and app.scroll stays at 500.
    app.scroll = 500;
    const term::Buffer buf = draw(app);
    EXPECT_EQ(testing::row_text(buf, kHeaderRow + 1).substr(3, 7), " S039  ");
    // One row remains below the header; the window does not move back to fill the free lines.
    EXPECT_EQ(testing::row_text(buf, kHeaderRow + 2), "│" + std::string(kInner, ' ') + "│");
    const std::string footer = testing::row_text(buf, 10);
    // The last 20 bytes are the counter (5), the blanks after it (12) and the three-byte border,
    // so this also checks how far the counter is from the edge.
    EXPECT_EQ(footer.substr(footer.size() - 3 - 17), "40/40" + std::string(12, ' ') + "│");
}

TEST(Table, WindowFollowsScrollAndHeight) {
    struct Case {
        std::size_t rows, scroll;
        std::uint16_t height;
        std::vector<std::string> shown;
        std::string counter;
    };
    // The counter gives the number of the first row shown and the total: scroll 8 of 10 rows reads
    // "9/10". The number of visible rows does not enter into it.
    const std::vector<Case> cases{
        {3, 0, 12, {"S000", "S001", "S002"}, "1/3"},
        {10, 0, 9, {"S000", "S001", "S002"}, "1/10"},  // table area of 4 lines: header and three rows
        {10, 8, 12, {"S008", "S009"}, "9/10"},
        {10, 9, 12, {"S009"}, "10/10"},
        {1, 0, 7, {"S000"}, "1/1"},  // table area of 2 lines: header and one row
    };
    for (const auto& c : cases) {
        App app = App::create(100);
        app.tab = kAllTab;
        add_symbols(app, static_cast<int>(c.rows));
        app.scroll = c.scroll;
        const term::Buffer buf = draw(app, kWidth, c.height);
        const std::uint16_t table_lines = c.height - 5;  // borders, tab bar, blank, footer
        // Starts at 1 to pass over the header. Lines beyond the last row are compared with blanks,
        // so a leftover or repeated row would be caught.
        for (std::uint16_t i = 1; i < table_lines; ++i) {
            const std::string text = testing::row_text(buf, kHeaderRow + i);
            // 1u makes the subtraction unsigned, to match the size it is compared with.
            const std::string want = i - 1u < c.shown.size() ? " " + c.shown[i - 1] + "  " : std::string(7, ' ');
            EXPECT_EQ(text.substr(3, 7), want) << "rows " << c.rows << " scroll " << c.scroll << " line " << i;
        }
        const std::string footer = testing::row_text(buf, c.height - 2);
        // The space after the counter matters: without it "1/1" would also be found in "1/10".
        EXPECT_NE(footer.find("q:quit  " + c.counter + " "), std::string::npos) << footer;
    }
    // Two rows with one line free for them: the window shows only the first.
    App app = App::create(100);
    app.tab = kAllTab;
    add_symbols(app, 2);
    const term::Buffer buf = draw(app, kWidth, 7);
    EXPECT_EQ(testing::row_text(buf, kHeaderRow + 1).substr(3, 7), " S000  ");
    EXPECT_NE(testing::row_text(buf, 5).find("1/2"), std::string::npos);
}

TEST(Table, EmptyViewShowsHeaderOnly) {
    App app = App::create(100);
    add_row(app, symbol_row("ZERO", 0.0));  // not priced: in no scanner view
    for (std::size_t tab : {0u, 1u, 5u, 8u}) {
        app.tab = tab;
        const term::Buffer buf = draw(app);
        const bool ah = tab == 8;
        EXPECT_TRUE(testing::row_matches(buf, kHeaderRow, 0,
                                         ah ? header_line(kAfterHoursHeaders, kAfterHoursWidths, colors::kCyan)
                                            : header_line(kScannerHeaders, kScannerWidths, colors::kWhite)));
        for (std::uint16_t y = kHeaderRow + 1; y < 10; ++y)
            EXPECT_TRUE(testing::row_matches(buf, y, 0, {{"│" + std::string(kInner, ' ') + "│", plain()}}));
        EXPECT_NE(testing::row_text(buf, 10).find("q:quit  0/0 "), std::string::npos);
    }
}

TEST(Table, TooSmallAreaDrawsOnlyTheBorder) {
    App app = App::create(100);
    add_symbols(app, 3);
    for (std::uint16_t height : {0, 1, 2, 3, 4, 5}) {
        term::Buffer buf(term::Rect{0, 0, 30, 8});
        render_table(app, buf, term::Rect{0, 0, 30, height});
        for (std::uint16_t y = 0; y < 8; ++y) {
            const std::string text = testing::row_text(buf, y);
            std::string want(30, ' ');
            if (height >= 2 && y == 0)
                want = "┌" + [] {
                    std::string s;
                    for (int i = 0; i < 28; ++i) s += "─";
                    return s;
                }() + "┐";
            else if (height >= 2 && y == height - 1)
                want = "└" + [] {
                    std::string s;
                    for (int i = 0; i < 28; ++i) s += "─";
                    return s;
                }() + "┘";
            else if (y < height) want = "│" + std::string(28, ' ') + "│";
            if (height == 1 && y == 0) continue;  // a one-line block: only its corners and edges overlap
            EXPECT_EQ(text, want) << "height " << height << " row " << y;
        }
    }
    // Six lines leave four inside: tab bar, blank, the header alone, footer.
    const term::Buffer buf = draw(app, kWidth, 6);
    EXPECT_NE(testing::row_text(buf, 1).find("[1:Volume]"), std::string::npos);
    EXPECT_TRUE(testing::row_matches(buf, kHeaderRow, 0, header_line(kScannerHeaders, kScannerWidths, colors::kWhite)));
    EXPECT_NE(testing::row_text(buf, 4).find("q:quit  1/3"), std::string::npos);
    // Tiny widths never fault.
    for (std::uint16_t width : {0, 1, 2, 3, 9}) {
        term::Buffer small(term::Rect{0, 0, 10, 10});
        render_table(app, small, term::Rect{0, 0, width, 10});
        for (std::uint16_t y = 0; y < 10; ++y)
            for (std::uint16_t x = width; x < 10; ++x)
                EXPECT_EQ(small.at(x, y).symbol, " ") << width << ": " << x << "," << y;
    }
}

TEST(Table, SymbolCellFillsAndCutsByDisplayWidth) {
    struct Case {
        std::string sym;
        std::string shown;     // the symbol column as drawn
        std::uint16_t blanks;  // blank cells left at the end of the column
    };
    const std::vector<Case> cases{
        {"AAPL", " AAPL  ", 0},       {"ABCDEF", " ABCDEF", 0},
        {"ABCDEFGHIJ", " ABCDEF", 0},  // longer than 6: cut at the column width of 7
        {"株式会", " 株式会", 0},      // three wide characters fill the 7 columns
        {"株式会社", " 株式会", 0},    // the fourth does not fit
        {"A株式", " A株式 ", 0},       // filled to 6 characters, then cut at 7 columns
        {"ABC株式", " ABC株", 1},      // a wide character straddling the cut is left out whole
    };
    for (const auto& c : cases) {
        App app = App::create(100);
        SymbolRow row = symbol_row(c.sym, 2.0);
        row.hod = 3.0;
        add_row(app, row);
        const term::Buffer buf = draw(app);
        const std::uint16_t y = kHeaderRow + 1;
        EXPECT_TRUE(testing::row_matches(buf, y, 0,
                                         {{"│", plain()},
                                          {c.shown, ink_bold(colors::kWhite)},
                                          {std::string(c.blanks, ' '), plain()},
                                          {" ", plain()},
                                          {"    2.00", plain()}}))
            << c.sym;
    }
}

// Where the terminal draws ambiguous characters two columns wide, a symbol of them is laid
// out so: the next column starts where the terminal ends the symbol, and one that would not
// fit whole in the column is left out rather than half drawn.
TEST(Table, AmbiguousSymbolsTakeTheColumnsTheTerminalGivesThem) {
    struct Case {
        std::string sym;
        std::vector<std::string> cells;  // the Sym column's seven cells
    };
    const std::vector<Case> cases{
        {"\u03B1\u03A9\u00B1", {" ", "\u03B1", "", "\u03A9", "", "\u00B1", ""}},
        {"\u2460\u2461\u2462X", {" ", "\u2460", "", "\u2461", "", "\u2462", ""}},
        {"A\u00B1B\u00B1", {" ", "A", "\u00B1", "", "B", "\u00B1", ""}},
        {"AB\u00B1CD", {" ", "A", "B", "\u00B1", "", "C", "D"}},
        {"ABCDE\u00B1", {" ", "A", "B", "C", "D", "E", " "}},
    };
    for (const auto& c : cases) {
        App app = App::create(100);
        add_row(app, symbol_row(c.sym, 2.0));
        term::Buffer buf(term::Rect{0, 0, kWidth, 12});
        buf.set_ambiguous(term::AmbiguousAs::Wide);
        render_table(app, buf, buf.area());
        const std::uint16_t y = kHeaderRow + 1;
        for (std::uint16_t x = 1; x <= 7; ++x) EXPECT_EQ(buf.at(x, y).symbol, c.cells[x - 1u]) << c.sym << " col " << x;
        std::string last;
        for (std::uint16_t x = 9; x < 17; ++x) last += buf.at(x, y).symbol;
        EXPECT_EQ(last, "    2.00") << c.sym << ": the Last column in its place";
        EXPECT_EQ(buf.at(8, y).symbol, " ") << c.sym << ": the gap after the Sym column";
    }
}

// Narrower than the columns: widths kept left to right; a column that does not fit whole
// is left out, header and all.
TEST(Table, NarrowAreaLeavesOutColumnsThatDoNotFitWhole) {
    App app = App::create(100);
    add_row(app, full_row());
    const term::Buffer buf = draw(app, 30, 10);
    EXPECT_EQ(testing::row_text(buf, kHeaderRow), "│ Sym     Last     Chg%      │");
    EXPECT_EQ(testing::row_text(buf, kHeaderRow + 1), "│ AAPL     0.5000    -1.2%   │");
    EXPECT_EQ(testing::row_text(buf, 8), "│1-9:tabs  ↑↓jk:scroll  PgUp/│");
    EXPECT_TRUE(testing::looks_are(buf, kHeaderRow, 1, 29, Look{colors::kWhite, {}, true, true}));
}

// The cells of one table line, column by column, as the full-width table shows them.
using LineCells = std::vector<std::string>;

// At every width, each column of the header and of every line is its whole text or blank,
// the columns shown are exactly those that fit whole, and they are the leftmost ones.
void expect_whole_columns_at_every_width(const App& app, std::span<const std::uint16_t> widths,
                                         const std::vector<std::string>& headers, const std::vector<LineCells>& lines) {
    for (std::uint16_t width = 40; width <= 100; ++width) {
        const term::Buffer buf = draw(app, width, static_cast<std::uint16_t>(7 + lines.size()));
        const std::uint16_t inner_end = width - 1;  // the right border
        for (std::size_t line = 0; line <= lines.size(); ++line) {
            const auto y = static_cast<std::uint16_t>(kHeaderRow + line);
            const LineCells& cells = line == 0 ? headers : lines[line - 1];
            std::uint16_t x = 1;
            for (std::size_t col = 0; col < widths.size(); ++col) {
                const bool fits = x + widths[col] <= inner_end;
                std::string shown;
                for (std::uint16_t cx = x; cx < std::min<std::uint16_t>(x + widths[col], inner_end); ++cx)
                    shown += buf.at(cx, y).symbol;
                const std::string whole = cells[col] + std::string(widths[col] - cells[col].size(), ' ');
                if (fits) {
                    EXPECT_EQ(shown, whole) << "width " << width << ", line " << line << ", column " << col;
                } else {
                    EXPECT_EQ(shown, std::string(shown.size(), ' '))
                        << "width " << width << ", line " << line << ", column " << col << " is cut";
                }
                x = static_cast<std::uint16_t>(std::min<int>(x + widths[col] + 1, inner_end));
            }
            for (std::uint16_t cx = x; cx < inner_end; ++cx)
                EXPECT_EQ(buf.at(cx, y).symbol, " ") << "width " << width << ", line " << line << ", column " << cx;
            EXPECT_EQ(buf.at(inner_end, y).symbol, "│") << "width " << width << ", line " << line;
        }
    }
}

// A figure as long as its column goes without its leading space; a longer one is never cut.
TEST(Table, FiguresTooLongForTheirColumnAreNeverCut) {
    App app = App::create(100);
    SymbolRow row = full_row();
    row.last = 43250.12;   // 8 characters: the whole 8-wide column
    row.hod = 123456.78;   // 9 characters
    row.hodc = 1'234'567;  // 7 characters: the whole 7-wide column
    row.vol = -12'345'678;
    add_row(app, row);
    const term::Buffer buf = draw(app);
    EXPECT_EQ(testing::row_text(buf, kHeaderRow + 1),
              "│ AAPL   43250.12    -1.2% ########    2.0x        - ######## 1234567     $46K      2K│");
}

TEST(Table, AtEveryWidthAScannerViewShowsWholeFiguresOrNone) {
    App app = App::create(100);
    app.tab = kAllTab;
    SymbolRow a = full_row();
    SymbolRow b = symbol_row("VUN", 123.45);
    b.chg = 55.5;
    b.vol = 999;
    b.rvol = 1.5;
    b.gap = -3.3;
    b.hod = 130.0;
    b.hodc = 0;
    b.dvol = 143'000'000.0;
    b.vpm = 12;
    SymbolRow c = symbol_row("XOM", 9999.99);
    c.vol = 2'345'000'000;
    c.gap = 0.0;
    c.hod = 10000.5;
    c.hodc = 12;
    c.dvol = 9'870'000'000.0;
    c.vpm = 2'000'000;
    for (const SymbolRow& row : {a, b, c}) add_row(app, row);
    expect_whole_columns_at_every_width(app, kScannerWidths, kScannerHeaders,
                                        {{" AAPL  ", "  0.5000", "   -1.2%", "   12.3M", "   2.0x", "       -", "    1.00",
                                          "      3", "    $46K", "     2K"},
                                         {" VUN   ", "  123.45", "  +55.5%", "     999", "   1.5x", "   -3.3%", "  130.00",
                                          "      0", " $143.0M", "     12"},
                                         {" XOM   ", " 9999.99", "       -", "    2.3B", "      -", "   +0.0%", "10000.50",
                                          "     12", "   $9.9B", "   2.0M"}});
}

TEST(Table, AtEveryWidthTheAfterHoursViewShowsWholeFiguresOrNone) {
    App app = App::create(100);
    app.tab = 8;
    app.ah_rows.push_back(AhRow{"NVDA", std::nullopt, 0.0, 1234.5, 0.0, -5000, 2'500'000.0});
    app.ah_rows.push_back(AhRow{"TSLA", std::nullopt, 3.0, 2.0, 50.0, 999, 999.4});
    expect_whole_columns_at_every_width(app, kAfterHoursWidths, kAfterHoursHeaders,
                                        {{" NVDA  ", "       -", "   +0.0%", " 1234.50", "   -5000", "   $2.5M"},
                                         {" TSLA  ", "    3.00", "  +50.0%", "    2.00", "     999", "    $999"}});
}

}  // namespace
}  // namespace vornel
