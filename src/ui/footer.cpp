/*
 * Draws the footer as one line of alternating key and description spans, closed by the counter
 * that footer_position works out. Because draw_line cuts at the right edge, a narrow area loses
 * the counter first.
 */
#include "ui/footer.hpp"

#include <algorithm>
#include <limits>
#include <string>

#include "term/widgets.hpp"

namespace vornel {

namespace {
// 1-based position of the first row shown: scroll + 1 (saturating), never past the total.
std::size_t footer_position(std::size_t scroll, std::size_t total) {
    // Adding 1 to the largest size_t would wrap to 0.
    const std::size_t next = scroll == std::numeric_limits<std::size_t>::max() ? scroll : scroll + 1;
    // A scroll of 99 over 40 rows gives 40, and an empty view gives 0.
    return std::min(next, total);
}
}  // namespace

void render_footer(std::size_t scroll, std::size_t total, term::Buffer& frame, term::Rect area) {
    const term::Style key = term::fg(term::colors::kYellow);
    const term::Style word{};
    const std::string counter = std::to_string(footer_position(scroll, total)) + "/" + std::to_string(total);
    const term::Line line{
        {"1-9", key},
        {":tabs  ", word},
        {"↑↓jk", key},
        {":scroll  ", word},
        {"PgUp/PgDn", key},
        {":page  ", word},
        {"/", key},
        {":search  ", word},
        {"Esc", key},
        {":clear  ", word},
        {"q", key},
        {":quit  ", word},
        {counter, term::fg(term::colors::kDarkGray)},
    };
    term::draw_line(frame, area, line);
}

}  // namespace vornel
