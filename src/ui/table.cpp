#include "ui/table.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "state/views.hpp"
#include "term/widgets.hpp"
#include "ui/footer.hpp"
#include "ui/format.hpp"

namespace vornel {

namespace {

using term::Span;
using term::Style;
using term::TableRow;
namespace colors = term::colors;

constexpr std::array<std::uint16_t, 10> kScannerWidths{7, 8, 8, 8, 7, 8, 8, 7, 8, 7};
constexpr std::array<std::string_view, 10> kScannerHeaders{" Sym   ",  " Last   ", " Chg%   ", " Vol    ", " RVol  ",
                                                           " Gap%   ", " HOD    ", " HOD#  ",  " $Vol   ", " VPM   "};
constexpr std::array<std::uint16_t, 6> kAfterHoursWidths{7, 8, 8, 8, 8, 8};
constexpr std::array<std::string_view, 6> kAfterHoursHeaders{" Sym   ",  " Last   ", " Chg%   ",
                                                             " Prev   ", " Vol    ", " $Vol   "};

constexpr term::Color kStripe = term::Color::rgb(20, 20, 28);
const Style kPlain{};

// A figure in a column `width` wide: one space and the text right-aligned in the rest.
// A figure that needs the whole column goes without the space; one longer than the
// column is shown as '#' signs: a figure is never shown cut.
std::string figure_text(const std::string& text, std::size_t width) {
    const std::size_t chars = char_count(text);
    if (chars < width) return fill_right(text, width - 1);
    if (chars == width) return text;
    return std::string(width, '#');
}

// Symbol cell: one space, the text filled to 6 characters (a longer one is cut at the
// column). Figures in 8-wide and 7-wide columns.
Span sym_cell(std::string_view sym) { return {fill_left(sym, 6), term::fg(colors::kWhite).with_bold()}; }
Span wide_cell(const std::string& text, Style style = {}) { return {figure_text(text, 8), style}; }
Span narrow_cell(const std::string& text, Style style = {}) { return {figure_text(text, 7), style}; }

// Colour of a change or gap: green above 0, red below, white at 0 or not a number.
Style move_style(double v) {
    if (v > 0.0) return term::fg(colors::kGreen);
    if (v < 0.0) return term::fg(colors::kRed);
    return term::fg(colors::kWhite);
}

Span move_cell(const std::optional<double>& v) {
    if (!v) return wide_cell("-", term::fg(colors::kDarkGray));
    return wide_cell(fmt_signed_pct(*v), move_style(*v));
}

Span rvol_cell(const std::optional<double>& r) {
    if (!r) return narrow_cell("-", term::fg(colors::kDarkGray));
    return narrow_cell(fmt_rvol(*r), term::fg(*r >= 2.0 ? colors::kCyan : colors::kWhite));
}

TableRow scanner_line(const SymbolRow& row) {
    return TableRow{{
        sym_cell(row.sym),
        wide_cell(fmt_price(row.last)),
        move_cell(row.chg),
        wide_cell(fmt_count(row.vol)),
        rvol_cell(row.rvol),
        move_cell(row.gap),
        wide_cell(fmt_price(row.hod)),
        narrow_cell(std::to_string(row.hodc), term::fg(row.hodc > 0 ? colors::kYellow : colors::kDarkGray)),
        wide_cell(fmt_dollars(row.dvol)),
        narrow_cell(fmt_count(row.vpm)),
    }};
}

TableRow after_hours_line(const AhRow& row) {
    return TableRow{{
        sym_cell(row.sym),
        wide_cell(fmt_price(row.last)),
        wide_cell(fmt_signed_pct(row.chg), move_style(row.chg)),
        wide_cell(fmt_price(row.prev), term::fg(colors::kDarkGray)),
        wide_cell(fmt_count(row.vol)),
        wide_cell(fmt_dollars(row.dvol)),
    }};
}

template <std::size_t N>
TableRow header_line(const std::array<std::string_view, N>& texts, term::Color colour) {
    TableRow header;
    for (std::string_view text : texts) header.cells.push_back({std::string(text), kPlain});
    header.style = term::fg(colour).with_bold().with_underlined();
    return header;
}

// One tab: "[" label "]", or only its digit in brackets ("[2]") when `short_label`.
std::string tab_text(std::string_view label, bool short_label) {
    return "[" + std::string(short_label ? label.substr(0, label.find(':')) : label) + "]";
}

// The tab bar with every tab's full label, or with the tabs that are not selected
// shrunk to their digit.
term::Line tab_bar_line(const App& app, bool shrink_unselected) {
    term::Line line;
    const Style dim = term::fg(colors::kDarkGray);
    for (std::size_t i = 0; i < kTabTable.size(); ++i) {
        const Style selected = term::fg(colors::kBlack).with_bg(colors::kWhite).with_bold();
        const bool is_selected = app.tab == i;
        line.push_back({tab_text(kTabTable[i].label, shrink_unselected && !is_selected), is_selected ? selected : dim});
        line.push_back({" ", kPlain});
    }
    const Style ah_selected = term::fg(colors::kBlack).with_bg(colors::kCyan).with_bold();
    const bool ah_is_selected = app.tab == kAfterHoursTab;
    line.push_back({tab_text("9:AH", shrink_unselected && !ah_is_selected), ah_is_selected ? ah_selected : dim});
    if (app.search_mode) {
        line.push_back({"  ", kPlain});
        line.push_back({"Search: " + app.search_query + "_", term::fg(colors::kYellow)});
    } else if (!app.search_query.empty()) {
        line.push_back({"  ", kPlain});
        line.push_back({"Filter: " + app.search_query, term::fg(colors::kCyan)});
    }
    return line;
}

// The tab bar for a line `width` columns wide. The whole bar fits when the full line
// (all nine tabs with their full labels, the spaces between them and the search or filter
// text after them) takes at most `width` columns; then it is drawn as it is. Otherwise the
// tabs that are not selected shrink to their digit, so that the selected tab's label and
// the search or filter text stay in sight, and only what still does not fit is cut at the
// right edge. A search text too long for the line always shrinks the tabs.
term::Line tab_bar(const App& app, std::size_t width, term::AmbiguousAs ambiguous) {
    term::Line full = tab_bar_line(app, false);
    if (term::line_width(full, ambiguous) <= width) return full;
    return tab_bar_line(app, true);
}

// First row shown: `scroll` clamped to the last row, 0 for an empty view.
std::size_t window_start(std::size_t scroll, std::size_t n) { return n == 0 ? 0 : std::min(scroll, n - 1); }

// Formats rows [start, start + visible) of the n rows of a view (`row_at(i)` gives row
// i) with `format`, striping from the first line shown so the stripes stay in place when
// the view scrolls. Only these rows are read.
template <class RowAt, class Format>
std::vector<TableRow> window_lines(std::size_t n, RowAt row_at, std::size_t start, std::size_t visible, Format format) {
    const std::size_t end = start + std::min(visible, n - start);
    std::vector<TableRow> lines;
    lines.reserve(end - start);
    for (std::size_t i = start; i < end; ++i) {
        TableRow line = format(row_at(i));
        line.style = term::Style{}.with_bg((i - start) % 2 == 0 ? colors::kReset : kStripe);
        lines.push_back(std::move(line));
    }
    return lines;
}

// Draws the header and the window of a view of n rows; returns n.
template <std::size_t N, class RowAt, class Format>
std::size_t draw_view(term::Buffer& frame, term::Rect table_area, std::size_t scroll, std::size_t n, RowAt row_at,
                      const std::array<std::uint16_t, N>& widths, const TableRow& header, Format format) {
    // The header takes the first line of the table area; the rest show rows.
    const std::size_t visible = table_area.height > 0 ? table_area.height - 1u : 0u;
    const std::size_t start = window_start(scroll, n);
    const std::vector<TableRow> lines = window_lines(n, row_at, start, visible, format);
    term::draw_table(frame, table_area, widths, header, lines);
    return n;
}

// The frame, tab bar and footer of the region around the rows that `draw_rows(table
// area)` draws and counts; without room for rows, only the frame.
template <class DrawRows>
void draw_region(const App& app, term::Buffer& frame, term::Rect area, DrawRows draw_rows) {
    const term::Rect inside = term::draw_block(frame, area);
    if (inside.height < 4) return;
    const std::array<term::Constraint, 4> bands{term::Constraint::length(1), term::Constraint::length(1),
                                                term::Constraint::min(0), term::Constraint::length(1)};
    const std::vector<term::Rect> band = term::split_vertical(inside, bands);
    term::draw_line(frame, band[0], tab_bar(app, band[0].width, frame.ambiguous()));
    const std::size_t total = draw_rows(band[2]);
    render_footer(app.scroll, total, frame, band[3]);
}

template <class RowAt>
std::size_t draw_scanner_rows(term::Buffer& frame, term::Rect table_area, std::size_t scroll, std::size_t n, RowAt row_at) {
    static const TableRow header = header_line(kScannerHeaders, colors::kWhite);
    return draw_view(frame, table_area, scroll, n, row_at, kScannerWidths, header, scanner_line);
}

}  // namespace

void render_scanner_table(const App& app, const std::vector<const SymbolRow*>& rows, term::Buffer& frame, term::Rect area) {
    draw_region(app, frame, area, [&](term::Rect table_area) {
        return draw_scanner_rows(frame, table_area, app.scroll, rows.size(),
                                 [&](std::size_t i) -> const SymbolRow& { return *rows[i]; });
    });
}

void render_table(const App& app, term::Buffer& frame, term::Rect area) {
    if (app.tab != kAfterHoursTab) {
        // The view is computed only when the region has room for rows, and only the rows
        // of the window are read out of the table.
        draw_region(app, frame, area, [&](term::Rect table_area) {
            const std::vector<std::uint32_t> slots = view_slots(app);
            return draw_scanner_rows(frame, table_area, app.scroll, slots.size(),
                                     [&](std::size_t i) -> const SymbolRow& { return app.rows_by_symbol.row(slots[i]); });
        });
        return;
    }
    static const TableRow header = header_line(kAfterHoursHeaders, colors::kCyan);
    draw_region(app, frame, area, [&](term::Rect table_area) {
        const std::vector<const AhRow*> rows = after_hours_rows(app);
        return draw_view(
            frame, table_area, app.scroll, rows.size(), [&](std::size_t i) -> const AhRow& { return *rows[i]; },
            kAfterHoursWidths, header, after_hours_line);
    });
}

}  // namespace vornel
