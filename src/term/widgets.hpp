#pragma once
// The few widgets the screen draws: layout, bordered block, line of spans, table.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "term/buffer.hpp"

namespace vornel::term {

// Vertical layout: each constraint is a fixed length or a minimum that takes the rest.
struct Constraint {
    enum class Kind : std::uint8_t { Length, Min } kind = Kind::Length;
    std::uint16_t value = 0;
    static constexpr Constraint length(std::uint16_t n) { return {Kind::Length, n}; }
    static constexpr Constraint min(std::uint16_t n) { return {Kind::Min, n}; }
};

// Splits `area` top to bottom with no margin or spacing. Fixed lengths are served
// first, top to bottom, as far as the height goes; Min bands share what is left
// (the first Min band takes it). Heights never underflow.
std::vector<Rect> split_vertical(Rect area, std::span<const Constraint> constraints);

// `area` shrunk by one cell on every side, clamped at 0.
Rect inner(Rect area);

// Borders on all four sides in the single-line set, with an optional title on the
// top border right after the top-left corner. Returns the inner rectangle.
Rect draw_block(Buffer& buf, Rect area, std::string_view title = {}, const Style& border_style = {});

struct Span {
    std::string text;
    Style style;
};
using Line = std::vector<Span>;

// Columns the spans take when drawn in full, ambiguous characters as `ambiguous` says.
std::size_t line_width(const Line& line, AmbiguousAs ambiguous = AmbiguousAs::Narrow);

// A line of a lead and the entries after it, each entry with its separator in front.
struct EntryLine {
    Line lead;
    std::vector<Line> entries;
};

// The line to draw in `width` columns: the lead as it is (draw_line cuts it at the edge),
// then the entries in order while each fits whole. The first that does not ends the line,
// so an entry is never shown cut, nor one after a gap left by another.
Line fit_entries(EntryLine line, std::size_t width, AmbiguousAs ambiguous = AmbiguousAs::Narrow);

// Draws the spans one after another on the first row of `area`, left-aligned, cut
// at its right edge. `line_style` is patched over the whole row first.
void draw_line(Buffer& buf, Rect area, const Line& line, const Style& line_style = {});

// One line per row of `area`, top to bottom; lines beyond its height are not drawn.
void draw_paragraph(Buffer& buf, Rect area, std::span<const Line> lines);

struct TableRow {
    std::vector<Span> cells;  // cell i goes into column i
    Style style;              // patched over the whole width of the row
};

// A header line then one line per row, as many as fit. Columns have fixed widths
// and one blank cell between them, laid left to right; a column that does not fit
// whole is not drawn (nor any after it), header included. Each cell's text is cut at
// its column width.
void draw_table(Buffer& buf, Rect area, std::span<const std::uint16_t> widths, const TableRow& header,
                std::span<const TableRow> rows);

}  // namespace vornel::term
