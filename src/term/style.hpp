/*
 * Describes how a cell looks as small constexpr values: a tagged colour, named palette entries,
 * and a style patch built by chaining calls that each return a changed copy.
 */
#pragma once
// Colours and text styles of the cells.
#include <cstdint>
#include <optional>

namespace vornel::term {

// `kind` decides which other fields count. The factories zero the rest, which the defaulted
// equality relies on: it compares every field, so a leftover `index` in an RGB colour would make
// two identical-looking colours differ.
struct Color {
    enum class Kind : std::uint8_t { Default, Indexed, Rgb };
    Kind kind = Kind::Default;
    std::uint8_t index = 0;
    std::uint8_t r = 0, g = 0, b = 0;

    static constexpr Color reset() { return Color{}; }
    static constexpr Color indexed(std::uint8_t i) { return Color{Kind::Indexed, i, 0, 0, 0}; }
    static constexpr Color rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return Color{Kind::Rgb, 0, r, g, b}; }
    friend constexpr bool operator==(const Color&, const Color&) = default;
};

namespace colors {
// Setting this is not the same as leaving a style's colour empty: it replaces the cell's colour
// with the default, while an empty one keeps it.
inline constexpr Color kReset = Color::reset();  // the terminal's default colour
inline constexpr Color kBlack = Color::indexed(0);
inline constexpr Color kRed = Color::indexed(1);
inline constexpr Color kGreen = Color::indexed(2);
inline constexpr Color kYellow = Color::indexed(3);
inline constexpr Color kBlue = Color::indexed(4);
inline constexpr Color kMagenta = Color::indexed(5);
inline constexpr Color kCyan = Color::indexed(6);
inline constexpr Color kGray = Color::indexed(7);
inline constexpr Color kDarkGray = Color::indexed(8);
inline constexpr Color kLightRed = Color::indexed(9);
inline constexpr Color kLightGreen = Color::indexed(10);
inline constexpr Color kLightYellow = Color::indexed(11);
inline constexpr Color kLightBlue = Color::indexed(12);
inline constexpr Color kLightMagenta = Color::indexed(13);
inline constexpr Color kLightCyan = Color::indexed(14);
inline constexpr Color kWhite = Color::indexed(15);
}  // namespace colors

// A style patch: colours that are set replace the cell's; attributes that are set are added.
struct Style {
    std::optional<Color> fg;
    std::optional<Color> bg;
    // False means "leave as is", so a patch cannot take bold or underline away.
    bool bold = false;
    bool underlined = false;

    constexpr Style with_fg(Color c) const {
        Style s = *this;
        s.fg = c;
        return s;
    }
    constexpr Style with_bg(Color c) const {
        Style s = *this;
        s.bg = c;
        return s;
    }
    constexpr Style with_bold() const {
        Style s = *this;
        s.bold = true;
        return s;
    }
    constexpr Style with_underlined() const {
        Style s = *this;
        s.underlined = true;
        return s;
    }
    friend constexpr bool operator==(const Style&, const Style&) = default;
};

// Starts a chain: `fg(colors::kRed).with_bold()` holds index 1 as foreground, no background and
// bold set.
inline constexpr Style fg(Color c) { return Style{}.with_fg(c); }

}  // namespace vornel::term
