/*
 * Draws styled text into a row-major vector of cells addressed by absolute coordinates, offset by
 * the area's origin. set_stringn pulls graphemes from a GraphemeReader and patches the cells
 * through Cell::apply. An empty symbol marks the second column of a wide character, and a write
 * that splits such a pair blanks the leftover half. at() has no bounds check, so coordinates are
 * checked or clipped before it is called.
 */
#include "term/buffer.hpp"

#include <algorithm>

namespace vornel::term {

// Unset colours leave the cell's own; bold and underline can only be switched on here, not off.
void Cell::apply(const Style& style) {
    if (style.fg) fg = *style.fg;
    if (style.bg) bg = *style.bg;
    bold = bold || style.bold;
    underlined = underlined || style.underlined;
}

Buffer::Buffer(Rect area) : area_(area), cells_(area.area()) {}

bool Buffer::contains(std::uint16_t x, std::uint16_t y) const {
    // The sums are computed as int, so an area reaching past 65535 does not wrap.
    return x >= area_.x && y >= area_.y && x < area_.x + area_.width && y < area_.y + area_.height;
}

// With the area at (10, 5) and width 80, (12, 6) is index 1 * 80 + 2 = 82.
Cell& Buffer::at(std::uint16_t x, std::uint16_t y) { return cells_[std::size_t(y - area_.y) * area_.width + (x - area_.x)]; }
const Cell& Buffer::at(std::uint16_t x, std::uint16_t y) const {
    return cells_[std::size_t(y - area_.y) * area_.width + (x - area_.x)];
}

void Buffer::reset() { std::fill(cells_.begin(), cells_.end(), Cell{}); }

void Buffer::resize(Rect area) {
    area_ = area;
    cells_.assign(area.area(), Cell{});
}

std::uint16_t Buffer::set_stringn(std::uint16_t x, std::uint16_t y, std::string_view text, std::size_t max_width,
                                  const Style& style) {
    if (!contains(x, y)) return x;
    // contains() has put x left of the right edge, so this subtraction cannot underflow.
    const std::size_t limit = std::min<std::size_t>(max_width, std::size_t(area_.x) + area_.width - x);
    std::size_t used = 0;
    GraphemeReader reader(text, ambiguous_);
    ShownGrapheme grapheme;
    while (used < limit && reader.next(grapheme)) {
        const auto width = static_cast<std::size_t>(grapheme.width);
        if (used + width > limit) break;
        const auto cx = static_cast<std::uint16_t>(x + used);
        // Only the first column can hit a hidden half whose owner lies outside this write.
        if (used == 0) break_wide_before(cx, y);
        Cell& cell = at(cx, y);
        // The swap hands the cell's old string to the reader for reuse; next() replaces its
        // contents.
        cell.symbol.swap(grapheme.text);
        cell.apply(style);
        for (std::size_t i = 1; i < width; ++i) {
            Cell& hidden = at(static_cast<std::uint16_t>(cx + i), y);
            hidden.symbol.clear();
            hidden.apply(style);
        }
        used += width;
    }
    const auto end = static_cast<std::uint16_t>(x + used);
    // The hidden half of a wide character overwritten at its start becomes a blank.
    if (used > 0 && contains(end, y) && at(end, y).symbol.empty()) at(end, y).symbol = " ";
    return end;
}

void Buffer::break_wide_before(std::uint16_t x, std::uint16_t y) {
    // Writing over the hidden half of a wide character: the character cannot stay.
    if (x == area_.x || !at(x, y).symbol.empty()) return;
    Cell& before = at(static_cast<std::uint16_t>(x - 1), y);
    if (!before.symbol.empty()) before.symbol = " ";
}

void Buffer::set_style(Rect rect, const Style& style) {
    // A rectangle outside the buffer gives x1 <= x0 or y1 <= y0, so nothing is touched.
    const int x0 = std::max<int>(rect.x, area_.x), y0 = std::max<int>(rect.y, area_.y);
    const int x1 = std::min<int>(rect.x + rect.width, area_.x + area_.width);
    const int y1 = std::min<int>(rect.y + rect.height, area_.y + area_.height);
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) at(std::uint16_t(x), std::uint16_t(y)).apply(style);
}

std::vector<std::string> Buffer::lines() const {
    std::vector<std::string> out;
    for (std::uint16_t row = 0; row < area_.height; ++row) {
        std::string line;
        for (std::uint16_t col = 0; col < area_.width; ++col) line += cells_[std::size_t(row) * area_.width + col].symbol;
        out.push_back(std::move(line));
    }
    return out;
}

}  // namespace vornel::term
