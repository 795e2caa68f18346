#pragma once
// What the terminal is known to do: its background, how many colours it takes and how
// wide it draws East Asian ambiguous characters. Learnt at start-up (probe.hpp), never
// a setting. The defaults describe a dark, 24-bit terminal with narrow ambiguous
// characters: the specified colours and widths, unchanged.
#include <cstdint>
#include <optional>
#include <string_view>

#include "term/buffer.hpp"
#include "term/style.hpp"

namespace vornel::term {

enum class Background : std::uint8_t { Unknown, Dark, Light };
enum class ColorDepth : std::uint8_t { Ansi16, Palette256, TrueColor };
enum class AmbiguousWidth : std::uint8_t { Unknown, Narrow, Wide };

struct TerminalProfile {
    Background background = Background::Unknown;
    ColorDepth depth = ColorDepth::TrueColor;
    AmbiguousWidth ambiguous = AmbiguousWidth::Narrow;
    friend bool operator==(const TerminalProfile&, const TerminalProfile&) = default;
};

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// Colour depth from COLORTERM ("truecolor"/"24bit" mean 24-bit) and the terminfo entry:
// the RGB or Tc flag, else the number of colours (-1 when the entry has none or there is
// no entry). Anything unknown is the 8/16-colour floor: RGB is never sent unasked.
ColorDepth color_depth_from(std::string_view colorterm, int terminfo_colors, bool terminfo_rgb);
// The same for this process: COLORTERM, and TERM's entry read through libtinfo.
ColorDepth detect_color_depth();

// The background from the OSC 11 answer when there is one, else from COLORFGBG
// ("fg;bg" or "fg;other;bg": bg 7 or 15 is light, any other number dark), else unknown.
Background background_from(std::optional<Rgb> answered, std::string_view colorfgbg);
// A colour's light or dark side by its relative luminance.
Background background_of(Rgb colour);

// The cell as this terminal is to draw it. Light background: white text turns black,
// black on white (the selected tab) turns white on black, RGB colours turn to their
// light mirror. Without 24-bit colour an RGB colour becomes the nearest 256-colour
// index; on an 8/16-colour terminal RGB and indices from 16 up become the default.
Cell themed_cell(const Cell& cell, const TerminalProfile& profile);

// The nearest index of the 256-colour palette (6x6x6 cube and gray ramp) to `colour`;
// with `no_darker`, the nearest of those at least as light (a light theme's stripe, so
// that what reads on the RGB colour still reads on the index).
std::uint8_t nearest_palette_index(Rgb colour, bool no_darker = false);
// The light counterpart of a dark RGB colour: as far below white as the colour is above
// black, at half the distance, so that palette text still reads on it.
Rgb light_mirror(Rgb colour);

}  // namespace vornel::term
