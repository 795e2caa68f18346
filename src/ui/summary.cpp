/*
 * Draws a bordered panel of four lines: connection and breadth, sector averages, dollar-volume
 * leaders and HOD breaks. render_summary counts the figures with summarize and passes them to
 * draw_summary, which can also be called with figures already at hand. Each line builder turns the
 * figures into an EntryLine, a lead plus entries, without knowing the width of the panel.
 * draw_summary then fits the four lines to the space inside the border and paints them in array
 * order.
 */
#include "ui/summary.hpp"

#include <array>
#include <string>
#include <utility>

#include "term/graphemes.hpp"
#include "term/widgets.hpp"
#include "ui/format.hpp"

namespace vornel {

namespace {

using term::EntryLine;
using term::Line;
using term::Style;
namespace colors = term::colors;

// Counted in bytes, so a name in multi-byte characters shows fewer than 12 of them; "Communication
// Services" becomes "Communicatio".
constexpr std::size_t kSectorBytes = 12;

// The sign is tested before rounding, so 0.04 is printed as "+0.0%" but is still green; NaN fails
// both comparisons and comes out white.
Style move_style(double average) {
    if (average > 0.0) return term::fg(colors::kGreen);
    if (average < 0.0) return term::fg(colors::kRed);
    return term::fg(colors::kWhite);
}

// Each line is a lead (the status, or a label) and its entries: in a narrow panel an
// entry that does not fit whole is left out with those after it, so no figure is cut.
EntryLine status_line(bool connected, const SummaryFigures& f) {
    return EntryLine{
        {{"●", term::fg(connected ? colors::kGreen : colors::kRed)},
         {std::string(" ") + (connected ? "Connected" : "Disconnected"), {}}},
        {
            {{"  │  " + std::to_string(f.priced) + " symbols", {}}},
            {{"  │  ", {}}, {"▲ " + std::to_string(f.up), term::fg(colors::kGreen)}},
            {{"  ", {}}, {"▼ " + std::to_string(f.down), term::fg(colors::kRed)}},
            {{"  ", {}}, {"─ " + std::to_string(f.flat), term::fg(colors::kDarkGray)}},
        },
    };
}

EntryLine sectors_line(const SummaryFigures& f) {
    EntryLine line{{{"Sectors:  ", term::fg(colors::kDarkGray)}}, {}};
    if (f.sectors.empty()) line.lead.push_back({"no data", term::fg(colors::kDarkGray)});
    for (std::size_t i = 0; i < f.sectors.size(); ++i) {
        Line& entry = line.entries.emplace_back();
        // The separator belongs to the entry after it, so dropping entries from the end leaves no
        // dangling separator.
        if (i > 0) entry.push_back({"  ·  ", {}});
        entry.push_back({std::string(cut_to_bytes(f.sectors[i].sector, kSectorBytes)) + " ", {}});
        entry.push_back({fmt_signed_pct(f.sectors[i].average), move_style(f.sectors[i].average)});
    }
    return line;
}

EntryLine leaders_line(const SummaryFigures& f) {
    EntryLine line{{{"$ Leaders:  ", term::fg(colors::kDarkGray)}}, {}};
    if (f.leaders.empty()) line.lead.push_back({"no data", term::fg(colors::kDarkGray)});
    for (std::size_t i = 0; i < f.leaders.size(); ++i) {
        Line& entry = line.entries.emplace_back();
        if (i > 0) entry.push_back({"  ·  ", {}});
        entry.push_back({f.leaders[i].sym, term::fg(colors::kWhite).with_bold()});
        entry.push_back({" " + fmt_dollars(f.leaders[i].dvol), {}});
    }
    return line;
}

EntryLine hod_line(const SummaryFigures& f) {
    // hod_count covers the whole table while hod_top is a short list, so the count is an entry of
    // its own and is there even when the list is empty.
    EntryLine line{{{"HOD Breaks:  ", term::fg(colors::kDarkGray)}}, {{{std::to_string(f.hod_count) + " symbols", {}}}}};
    for (std::size_t i = 0; i < f.hod_top.size(); ++i) {
        Line& entry = line.entries.emplace_back();
        entry.push_back({i == 0 ? "  ·  Top: " : "  ", {}});
        entry.push_back({f.hod_top[i].sym, term::fg(colors::kYellow).with_bold()});
        entry.push_back({" " + std::to_string(f.hod_top[i].hodc) + "x", term::fg(colors::kYellow)});
    }
    return line;
}

}  // namespace

void render_summary(const App& app, term::Buffer& frame, term::Rect area) {
    draw_summary(app.connected, summarize(app), frame, area);
}

void draw_summary(bool connected, const SummaryFigures& figures, term::Buffer& frame, term::Rect area) {
    const term::Rect text_area = term::draw_block(frame, area, " quillmark Scanner ");
    std::array<EntryLine, 4> entry_lines{status_line(connected, figures), sectors_line(figures), leaders_line(figures),
                                         hod_line(figures)};
    std::array<Line, 4> lines;
    // Symbols such as ●, ▲ and │ take one or two columns depending on the terminal, so the fit
    // needs the frame's setting for them.
    for (std::size_t i = 0; i < lines.size(); ++i)
        lines[i] = term::fit_entries(std::move(entry_lines[i]), text_area.width, frame.ambiguous());
    term::draw_paragraph(frame, text_area, lines);
}

std::string_view cut_to_bytes(std::string_view text, std::size_t max_bytes) {
    return term::cut_at_grapheme(text, max_bytes);
}

}  // namespace vornel
