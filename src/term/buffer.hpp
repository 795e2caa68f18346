#pragma once
// A grid of cells that one frame is drawn into.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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
    // Zero-width characters (combining marks and the like) kept on one cell after its
    // character; real text stacks two or three, so more are dropped.
    static constexpr std::size_t kMaxMarksPerCell = 4;
    // Longest emoji sequence kept on one cell (a family of four with its joiners is 25
    // bytes); further parts are dropped.
    static constexpr std::size_t kMaxGraphemeBytes = 32;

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

    // Writes `text` from (x, y) in at most `max_width` columns, cut at the buffer's
    // edge and before a wide character that would not fit whole. Control characters
    // and bidirectional formatting characters are dropped, never written; zero-width
    // characters join the cell before them, up to kMaxMarksPerCell, and so do emoji
    // modifiers, joined characters and a flag's second half (an emoji sequence is
    // two columns, see grapheme_width); invalid UTF-8 is
    // stored as U+FFFD. A wide character partly overwritten is replaced by a blank.
    // Returns the column after the last one written.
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
};

}  // namespace vornel::term
