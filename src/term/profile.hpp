#pragma once
// What the terminal is known to do: its background, how many colours it takes and how
// wide it draws East Asian ambiguous characters. Learnt at start-up (probe.hpp), never
// a setting. The defaults describe a dark, 24-bit terminal with narrow ambiguous
// characters: the specified colours and widths, unchanged.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "term/buffer.hpp"
#include "term/style.hpp"

namespace vornel::term {

enum class Background : std::uint8_t { Unknown, Dark, Light };
enum class ColorDepth : std::uint8_t { Ansi16, Palette256, TrueColor };
enum class AmbiguousWidth : std::uint8_t { Unknown, Narrow, Wide };

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

struct TerminalProfile {
    Background background = Background::Dark;
    ColorDepth depth = ColorDepth::TrueColor;
    AmbiguousWidth ambiguous = AmbiguousWidth::Narrow;
    // The default background as the terminal reported it, when it did.
    std::optional<Rgb> background_colour;
    friend bool operator==(const TerminalProfile&, const TerminalProfile&) = default;
};

// The environment variables that describe the terminal, read once.
struct TerminalEnvironment {
    std::string term;       // TERM
    std::string colorterm;  // COLORTERM
    std::string colorfgbg;  // COLORFGBG
    std::string sty;        // STY: set by GNU screen in its windows
    bool tmux = false;      // TMUX is set
    static TerminalEnvironment of_process();
};

// Inside GNU screen: STY is set, or TERM names a screen entry and tmux (which uses the
// same entries) is not the one running.
bool inside_gnu_screen(const TerminalEnvironment& env);

// Colour depth from COLORTERM ("truecolor"/"24bit" mean 24-bit) and the terminfo entry:
// the RGB or Tc flag, else the number of colours (-1 when the entry has none or there is
// no entry). Anything unknown is the 8/16-colour floor: RGB is never sent unasked.
ColorDepth color_depth_from(std::string_view colorterm, int terminfo_colors, bool terminfo_rgb);
// The same for `env`: TERM's entry read through libtinfo, and COLORTERM except inside
// GNU screen, which has no direct colour and passes on the COLORTERM of the terminal it
// runs in (tmux converts direct colour itself, so there COLORTERM holds).
ColorDepth detect_color_depth(const TerminalEnvironment& env);

// The background from the OSC 11 answer when there is one, else unknown, except that a
// COLORFGBG ("fg;bg" or "fg;other;bg") whose bg is 7 or 15 says light. Its other values
// prove nothing: some terminals export a fixed dark one whatever their colours.
Background background_from(std::optional<Rgb> answered, std::string_view colorfgbg);
// A colour's light or dark side by its relative luminance.
Background background_of(Rgb colour);
// WCAG relative luminance (0 black to 1 white) and contrast ratio (1 to 21).
double relative_luminance(Rgb colour);
double contrast_ratio(Rgb a, Rgb b);

// The cell as this terminal is to draw it.
// - Dark background: the colours as given; only the depth changes them (below).
// - Unknown background (it may be black or white): text given as white is drawn in the
//   default foreground, and red, green, yellow, cyan and dark gray as fixed 256-colour
//   values that read on black and on white alike; a cell with a background of its own
//   (the stripe, a selected tab) gets an explicit foreground that reads on it.
// - Light background: white text in the default foreground, the palette colours as
//   darker 256-colour values, black on white (the selected tab) as white on black, RGB
//   colours (the stripe) as the reported background made as much darker as they are
//   lighter than black.
// Values from index 16 up are fixed by the palette's standard and never drawn brighter
// for bold. Without 24-bit colour an RGB colour becomes the nearest 256-colour index; on
// an 8/16-colour terminal the palette colours stay, and RGB and indices from 16 up become
// the default.
Cell themed_cell(const Cell& cell, const TerminalProfile& profile);

// The nearest index of the 256-colour palette (6x6x6 cube and gray ramp) to `colour`;
// with `darker_than`, the nearest of those darker than it (a light stripe must differ
// from the background it stripes).
std::uint8_t nearest_palette_index(Rgb colour, std::optional<Rgb> darker_than = std::nullopt);
// The RGB value of a 256-colour index from 16 up (the cube and the gray ramp).
Rgb palette_rgb(std::uint8_t index);
// The colour that stands out from the light `background` as much as the dark `colour`
// stands out from black (the same contrast ratio), in the background's own hue.
Rgb light_counterpart(Rgb colour, Rgb background);

}  // namespace vornel::term
