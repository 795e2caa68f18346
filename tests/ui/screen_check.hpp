#pragma once
// Cell-by-cell checks of a rendered buffer: text and style of every cell of a row.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "term/buffer.hpp"
#include "term/text.hpp"

namespace vornel::testing {

// The look of a cell as the terminal shows it.
struct Look {
    term::Color fg;
    term::Color bg;
    bool bold = false;
    bool underlined = false;
    friend bool operator==(const Look&, const Look&) = default;
};

inline Look plain() { return {}; }
inline Look ink(term::Color c) { return Look{c, {}, false, false}; }
inline Look ink_bold(term::Color c) { return Look{c, {}, true, false}; }
inline Look on(Look look, term::Color bg) {
    look.bg = bg;
    return look;
}

// A run of expected text drawn in one look.
struct Piece {
    std::string text;
    Look look;
};

inline std::string describe(const term::Color& c) {
    switch (c.kind) {
        case term::Color::Kind::Default: return "default";
        case term::Color::Kind::Indexed: return "idx" + std::to_string(c.index);
        case term::Color::Kind::Rgb:
            return "rgb(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
    }
    return "?";
}
inline std::string describe(const Look& l) {
    return "{fg " + describe(l.fg) + ", bg " + describe(l.bg) + (l.bold ? ", bold" : "") +
           (l.underlined ? ", underlined" : "") + "}";
}
inline Look look_of(const term::Cell& c) { return Look{c.fg, c.bg, c.bold, c.underlined}; }

// The pieces, laid from column `x` of row `y`, match the buffer cell by cell; a wide
// character takes its cell and the empty cell after it, both in the piece's look.
inline ::testing::AssertionResult row_matches(const term::Buffer& buf, std::uint16_t y, std::uint16_t x,
                                              const std::vector<Piece>& pieces) {
    std::uint16_t col = x;
    for (const Piece& piece : pieces) {
        for (std::size_t pos = 0; pos < piece.text.size();) {
            const std::size_t start = pos;
            const char32_t c = term::next_code_point(piece.text, pos);
            const std::string symbol = piece.text.substr(start, pos - start);
            const int width = term::char_width(c);
            for (int k = 0; k < width; ++k, ++col) {
                if (!buf.contains(col, y))
                    return ::testing::AssertionFailure() << "row " << y << ": expected text runs past column " << col;
                const term::Cell& cell = buf.at(col, y);
                const std::string want = k == 0 ? symbol : std::string();
                if (cell.symbol != want)
                    return ::testing::AssertionFailure()
                           << "row " << y << " col " << col << ": symbol '" << cell.symbol << "', want '" << want
                           << "' (row reads '" << buf.lines()[y - buf.area().y] << "')";
                if (!(look_of(cell) == piece.look))
                    return ::testing::AssertionFailure()
                           << "row " << y << " col " << col << " ('" << cell.symbol << "'): look " << describe(look_of(cell))
                           << ", want " << describe(piece.look);
            }
        }
    }
    return ::testing::AssertionSuccess();
}

// Every cell of [x0, x1) on row `y` has `look`.
inline ::testing::AssertionResult looks_are(const term::Buffer& buf, std::uint16_t y, std::uint16_t x0, std::uint16_t x1,
                                            const Look& look) {
    for (std::uint16_t x = x0; x < x1; ++x)
        if (!(look_of(buf.at(x, y)) == look))
            return ::testing::AssertionFailure() << "row " << y << " col " << x << ": look "
                                                 << describe(look_of(buf.at(x, y))) << ", want " << describe(look);
    return ::testing::AssertionSuccess();
}

inline std::string row_text(const term::Buffer& buf, std::uint16_t y) { return buf.lines()[y - buf.area().y]; }

}  // namespace vornel::testing
