#include "ui/summary.hpp"

#include <array>
#include <string>

#include "term/graphemes.hpp"
#include "term/widgets.hpp"
#include "ui/format.hpp"

namespace vornel {

namespace {

using term::Line;
using term::Span;
using term::Style;
namespace colors = term::colors;

constexpr std::size_t kSectorBytes = 12;

Style move_style(double average) {
    if (average > 0.0) return term::fg(colors::green);
    if (average < 0.0) return term::fg(colors::red);
    return term::fg(colors::white);
}

Line status_line(bool connected, const SummaryFigures& f) {
    return Line{
        {"●", term::fg(connected ? colors::green : colors::red)},
        {std::string(" ") + (connected ? "Connected" : "Disconnected") + "  │  " + std::to_string(f.priced) +
             " symbols  │  ",
         {}},
        {"▲ " + std::to_string(f.up), term::fg(colors::green)},
        {"  ", {}},
        {"▼ " + std::to_string(f.down), term::fg(colors::red)},
        {"  ", {}},
        {"─ " + std::to_string(f.flat), term::fg(colors::dark_gray)},
    };
}

Line sectors_line(const SummaryFigures& f) {
    Line line{{"Sectors:  ", term::fg(colors::dark_gray)}};
    if (f.sectors.empty()) line.push_back({"no data", term::fg(colors::dark_gray)});
    for (std::size_t i = 0; i < f.sectors.size(); ++i) {
        if (i > 0) line.push_back({"  ·  ", {}});
        line.push_back({std::string(cut_to_bytes(f.sectors[i].sector, kSectorBytes)) + " ", {}});
        line.push_back({fmt_signed_pct(f.sectors[i].average), move_style(f.sectors[i].average)});
    }
    return line;
}

Line leaders_line(const SummaryFigures& f) {
    Line line{{"$ Leaders:  ", term::fg(colors::dark_gray)}};
    if (f.leaders.empty()) line.push_back({"no data", term::fg(colors::dark_gray)});
    for (std::size_t i = 0; i < f.leaders.size(); ++i) {
        if (i > 0) line.push_back({"  ·  ", {}});
        line.push_back({f.leaders[i].sym, term::fg(colors::white).with_bold()});
        line.push_back({" " + fmt_dollars(f.leaders[i].dvol), {}});
    }
    return line;
}

Line hod_line(const SummaryFigures& f) {
    Line line{{"HOD Breaks:  ", term::fg(colors::dark_gray)}, {std::to_string(f.hod_count) + " symbols", {}}};
    if (f.hod_top.empty()) return line;
    line.push_back({"  ·  Top: ", {}});
    for (std::size_t i = 0; i < f.hod_top.size(); ++i) {
        if (i > 0) line.push_back({"  ", {}});
        line.push_back({f.hod_top[i].sym, term::fg(colors::yellow).with_bold()});
        line.push_back({" " + std::to_string(f.hod_top[i].hodc) + "x", term::fg(colors::yellow)});
    }
    return line;
}

}  // namespace

void render_summary(const App& app, term::Buffer& frame, term::Rect area) {
    draw_summary(app.connected, summarize(app), frame, area);
}

void draw_summary(bool connected, const SummaryFigures& figures, term::Buffer& frame, term::Rect area) {
    const term::Rect text_area = term::draw_block(frame, area, " quillmark Scanner ");
    const std::array<Line, 4> lines{status_line(connected, figures), sectors_line(figures), leaders_line(figures),
                                    hod_line(figures)};
    term::draw_paragraph(frame, text_area, lines);
}

std::string_view cut_to_bytes(std::string_view text, std::size_t max_bytes) {
    return term::cut_at_grapheme(text, max_bytes);
}

}  // namespace vornel
