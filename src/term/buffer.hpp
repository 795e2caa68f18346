#pragma once
// A grid of cells that one frame is drawn into.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "term/graphemes.hpp"
#include "term/style.hpp"

namespace vornel::term {

struct Rect {
    std::uint16_t x = 0, y = 0, width = 0, height = 0;

    std::uint32_t area() const { return std::uint32_t{width} * height; }
    bool empty() const { return width == 0 || height == 0; }
    std::uint16_t right() const { return static_cast<std::uint16_t>(x + width); }
    std::uint16_t bottom() const { return static_cast<std::uint16_t>(y + height); }
    friend bool operator==(const Rect&, const Rect&) = default;
};

struct Cell {
    std::string symbol = " ";  // one grapheme; empty for the second half of a wide character
    Color fg;
    Color bg;
    bool bold = false;
    bool underlined = false;

    void apply(const Style& style);
    friend bool operator==(const Cell&, const Cell&) = default;
};

class Buffer {
public:
    static constexpr std::size_t kMaxMarksPerCell = kMaxMarksPerGrapheme;
    static constexpr std::size_t kMaxGraphemeBytes = term::kMaxGraphemeBytes;

    Buffer() = default;
    explicit Buffer(Rect area);

    const Rect& area() const { return area_; }
    Cell& at(std::uint16_t x, std::uint16_t y);
    const Cell& at(std::uint16_t x, std::uint16_t y) const;
    bool contains(std::uint16_t x, std::uint16_t y) const;

    // Every cell back to a blank in default colours.
    void reset();
    // Changes the size (all cells blank).
    void resize(Rect area);

    // How wide ambiguous characters are laid out: as the terminal that shows the buffer
    // draws them (narrow unless said otherwise). Kept across reset and resize.
    void set_ambiguous(AmbiguousAs ambiguous) { ambiguous_ = ambiguous; }
    AmbiguousAs ambiguous() const { return ambiguous_; }

    // Writes `text` from (x, y) grapheme by grapheme as GraphemeReader shows it (one cell
    // each, a two-column grapheme on two: its text on the first, the second left empty),
    // in at most `max_width` columns, cut at the buffer's edge and before a grapheme
    // that would not fit whole. A code point that is not drawn as itself (a control, a
    // bidirectional formatting character, a lone regional indicator, ...) and an invalid
    // byte take a U+FFFD cell of their own. A wide character partly overwritten is
    // replaced by a blank. Returns the column after the last one written.
    std::uint16_t set_stringn(std::uint16_t x, std::uint16_t y, std::string_view text, std::size_t max_width,
                              const Style& style);
    // Patches the style of every cell of `rect` (clipped to the buffer).
    void set_style(Rect rect, const Style& style);

    // Each row as text (wide characters once), for tests and diagnostics.
    std::vector<std::string> lines() const;

private:
    void break_wide_before(std::uint16_t x, std::uint16_t y);

    Rect area_;
    std::vector<Cell> cells_;
    AmbiguousAs ambiguous_ = AmbiguousAs::Narrow;
};

}  // namespace vornel::term
