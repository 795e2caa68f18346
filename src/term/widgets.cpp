/*
 * Turns layout rules, styled spans and table rows into rectangles and cells of the Buffer passed
 * in; no state is kept between calls. split_vertical cuts an area into bands, and draw_block
 * frames an area and hands back its inside for content. draw_paragraph goes through draw_line row
 * by row, draw_table through draw_table_row. fit_entries uses line_width to drop the entries that
 * do not fit before a line is drawn.
 */
#include "term/widgets.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

#include "term/graphemes.hpp"

namespace vornel::term {

// Heights are settled before positions, so a fixed band below a Min band still gets its rows. With
// height 10 and length 3, min 0, length 1, the lengths leave 7, then 6; the Min band takes 6, and
// the bands start 0, 3 and 9 rows below area.y.
std::vector<Rect> split_vertical(Rect area, std::span<const Constraint> constraints) {
    std::vector<Rect> out(constraints.size(), Rect{area.x, area.y, area.width, 0});
    std::uint16_t left = area.height;
    for (std::size_t i = 0; i < constraints.size(); ++i) {
        if (constraints[i].kind != Constraint::Kind::Length) continue;
        // Capped at what is left, so the subtraction below cannot wrap: with 2 rows left a length
        // of 5 gets 2, and later lengths get 0.
        out[i].height = std::min(constraints[i].value, left);
        left = static_cast<std::uint16_t>(left - out[i].height);
    }
    bool rest_given = false;
    for (std::size_t i = 0; i < constraints.size(); ++i) {
        if (constraints[i].kind != Constraint::Kind::Min || rest_given) continue;
        out[i].height = left;
        rest_given = true;
    }
    std::uint16_t y = area.y;
    for (auto& r : out) {
        r.y = y;
        y = static_cast<std::uint16_t>(y + r.height);
    }
    return out;
}

Rect inner(Rect area) {
    // Taking 2 from a side of 0 or 1 would wrap to a huge uint16_t, so if either side is that
    // small both become 0.
    if (area.width < 2 || area.height < 2)
        return Rect{static_cast<std::uint16_t>(area.x + std::min<std::uint16_t>(area.width, 1)),
                    static_cast<std::uint16_t>(area.y + std::min<std::uint16_t>(area.height, 1)), 0, 0};
    return Rect{static_cast<std::uint16_t>(area.x + 1), static_cast<std::uint16_t>(area.y + 1),
                static_cast<std::uint16_t>(area.width - 2), static_cast<std::uint16_t>(area.height - 2)};
}

Rect draw_block(Buffer& buf, Rect area, std::string_view title, const Style& border_style) {
    // An empty area must stop here: width - 1 or height - 1 below would wrap.
    if (area.empty()) return inner(area);
    const std::uint16_t x0 = area.x, y0 = area.y;
    const std::uint16_t x1 = static_cast<std::uint16_t>(area.x + area.width - 1);
    const std::uint16_t y1 = static_cast<std::uint16_t>(area.y + area.height - 1);
    for (std::uint16_t x = x0; x <= x1; ++x) {
        buf.set_stringn(x, y0, "─", 1, border_style);
        buf.set_stringn(x, y1, "─", 1, border_style);
    }
    for (std::uint16_t y = y0; y <= y1; ++y) {
        buf.set_stringn(x0, y, "│", 1, border_style);
        buf.set_stringn(x1, y, "│", 1, border_style);
    }
    // Corners go last because the loops above have already put line pieces in these four cells.
    buf.set_stringn(x0, y0, "┌", 1, border_style);
    buf.set_stringn(x1, y0, "┐", 1, border_style);
    buf.set_stringn(x0, y1, "└", 1, border_style);
    buf.set_stringn(x1, y1, "┘", 1, border_style);
    if (!title.empty() && area.width > 2)
        buf.set_stringn(static_cast<std::uint16_t>(x0 + 1), y0, title, area.width - 2u, Style{});
    return inner(area);
}

std::size_t line_width(const Line& line, AmbiguousAs ambiguous) {
    std::size_t width = 0;
    for (const Span& span : line) width += display_width(span.text, ambiguous);
    return width;
}

Line fit_entries(EntryLine line, std::size_t width, AmbiguousAs ambiguous) {
    Line out = std::move(line.lead);
    std::size_t used = line_width(out, ambiguous);
    for (Line& entry : line.entries) {
        const std::size_t entry_width = line_width(entry, ambiguous);
        // The first test keeps width - used from wrapping when the lead alone is too wide. With
        // width 20, a lead of 8 and entries of 7, 6 and 2, used reaches 15, then 6 exceeds the 5
        // left and the 2 is not tried.
        if (used > width || entry_width > width - used) break;
        out.insert(out.end(), std::make_move_iterator(entry.begin()), std::make_move_iterator(entry.end()));
        used += entry_width;
    }
    return out;
}

void draw_line(Buffer& buf, Rect area, const Line& line, const Style& line_style) {
    if (area.empty()) return;
    buf.set_style(Rect{area.x, area.y, area.width, 1}, line_style);
    std::uint16_t x = area.x;
    const std::uint16_t end = area.right();
    for (const Span& span : line) {
        if (x >= end) break;
        const std::size_t room = std::size_t(end - x);
        x = buf.set_stringn(x, area.y, span.text, room, span.style);
        // A span cut short (a wide character that did not fit) ends the line: the next
        // span must not fill the gap as if it followed.
        if (display_width(span.text, buf.ambiguous()) > room) break;
    }
}

void draw_paragraph(Buffer& buf, Rect area, std::span<const Line> lines) {
    for (std::size_t i = 0; i < lines.size() && i < area.height; ++i)
        draw_line(buf, Rect{area.x, static_cast<std::uint16_t>(area.y + i), area.width, 1}, lines[i]);
}

namespace {
void draw_table_row(Buffer& buf, Rect row_area, std::span<const std::uint16_t> widths, const TableRow& row) {
    buf.set_style(row_area, row.style);
    // Kept in 32 bits so that adding a width and the gap cannot wrap at 65535. In 20 columns from
    // 0, widths 8, 6 and 5 start at 0, 9 and 16; 16 + 5 passes 20, so the third is left out.
    std::uint32_t x = row_area.x;
    const std::uint32_t end = row_area.right();
    // A column that does not fit whole is left out, and so are those after it: a figure
    // is shown whole or not at all.
    for (std::size_t col = 0; col < widths.size() && x + widths[col] <= end; ++col) {
        if (col < row.cells.size())
            buf.set_stringn(static_cast<std::uint16_t>(x), row_area.y, row.cells[col].text, widths[col],
                            row.cells[col].style);
        x += widths[col] + 1u;
    }
}
}  // namespace

void draw_table(Buffer& buf, Rect area, std::span<const std::uint16_t> widths, const TableRow& header,
                std::span<const TableRow> rows) {
    if (area.empty()) return;
    draw_table_row(buf, Rect{area.x, area.y, area.width, 1}, widths, header);
    // The header uses one row, so an area 5 high shows at most 4 rows.
    for (std::size_t i = 0; i < rows.size() && i + 1 < area.height; ++i)
        draw_table_row(buf, Rect{area.x, static_cast<std::uint16_t>(area.y + 1 + i), area.width, 1}, widths, rows[i]);
}

}  // namespace vornel::term
