#include "term/profile.hpp"

#include <term.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace vornel::term {

ColorDepth color_depth_from(std::string_view colorterm, int terminfo_colors, bool terminfo_rgb) {
    if (colorterm == "truecolor" || colorterm == "24bit" || terminfo_rgb) return ColorDepth::TrueColor;
    if (terminfo_colors >= 1 << 24) return ColorDepth::TrueColor;
    if (terminfo_colors >= 256) return ColorDepth::Palette256;
    return ColorDepth::Ansi16;
}

ColorDepth detect_color_depth() {
    // getenv races only with a change of the environment, which nothing in the program makes.
    const char* colorterm = std::getenv("COLORTERM");  // NOLINT(concurrency-mt-unsafe)
    int colors = -1;
    bool rgb = false;
    int error = 0;
    // setupterm reads TERM's entry; it fails cleanly (error set, nothing printed) when
    // TERM is unset or has no entry.
    if (::setupterm(nullptr, STDOUT_FILENO, &error) == 0) {  // OK
        colors = ::tigetnum(const_cast<char*>("colors"));
        rgb = ::tigetflag(const_cast<char*>("RGB")) > 0 || ::tigetflag(const_cast<char*>("Tc")) > 0;
        ::del_curterm(cur_term);
    }
    return color_depth_from(colorterm ? colorterm : "", colors, rgb);
}

namespace {

double linear(std::uint8_t channel) {
    const double c = channel / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

}  // namespace

Background background_of(Rgb colour) {
    const double luminance = 0.2126 * linear(colour.r) + 0.7152 * linear(colour.g) + 0.0722 * linear(colour.b);
    // Mid-grey by contrast: as far from black as from white.
    return luminance > 0.179 ? Background::Light : Background::Dark;
}

Background background_from(std::optional<Rgb> answered, std::string_view colorfgbg) {
    if (answered) return background_of(*answered);
    const std::size_t last = colorfgbg.rfind(';');
    if (last == std::string_view::npos) return Background::Unknown;
    const std::string_view bg = colorfgbg.substr(last + 1);
    unsigned index = 0;
    const auto [end, ec] = std::from_chars(bg.data(), bg.data() + bg.size(), index);
    if (ec != std::errc{} || end != bg.data() + bg.size()) return Background::Unknown;
    return index == 7 || index == 15 ? Background::Light : Background::Dark;
}

namespace {

double luminance_of(int r, int g, int b) {
    return 0.2126 * linear(static_cast<std::uint8_t>(r)) + 0.7152 * linear(static_cast<std::uint8_t>(g)) +
           0.0722 * linear(static_cast<std::uint8_t>(b));
}

}  // namespace

std::uint8_t nearest_palette_index(Rgb c, bool no_darker) {
    auto distance = [&](int r, int g, int b) {
        return (r - c.r) * (r - c.r) + (g - c.g) * (g - c.g) + (b - c.b) * (b - c.b);
    };
    // A light stripe must not come out darker than asked: palette text that reads on the
    // RGB colour must still read on its stand-in.
    const double floor = no_darker ? luminance_of(c.r, c.g, c.b) : 0.0;
    int best_index = 231;  // white: the lightest there is, never darker than asked
    int best = std::numeric_limits<int>::max();
    auto consider = [&](int index, int r, int g, int b) {
        if (const int d = distance(r, g, b); d < best && (!no_darker || luminance_of(r, g, b) >= floor)) {
            best = d;
            best_index = index;
        }
    };
    constexpr int kLevels[6] = {0, 95, 135, 175, 215, 255};
    for (int ri = 0; ri < 6; ++ri)
        for (int gi = 0; gi < 6; ++gi)
            for (int bi = 0; bi < 6; ++bi) consider(16 + 36 * ri + 6 * gi + bi, kLevels[ri], kLevels[gi], kLevels[bi]);
    for (int i = 0; i < 24; ++i) consider(232 + i, 8 + 10 * i, 8 + 10 * i, 8 + 10 * i);
    return static_cast<std::uint8_t>(best_index);
}

Rgb light_mirror(Rgb c) {
    auto mirror = [](std::uint8_t v) { return static_cast<std::uint8_t>(255 - (v + 1) / 2); };
    return Rgb{mirror(c.r), mirror(c.g), mirror(c.b)};
}

namespace {

// A frame has a handful of RGB colours (the stripe): the last one's index is kept
// rather than searched for again at every cell.
std::uint8_t palette_index_for(Rgb c, bool light) {
    thread_local struct {
        Rgb colour;
        bool light = false;
        std::uint8_t index = 0;
        bool known = false;
    } last;
    if (!last.known || last.colour != c || last.light != light) last = {c, light, nearest_palette_index(c, light), true};
    return last.index;
}

Color for_depth(Color c, ColorDepth depth, bool light) {
    switch (depth) {
        case ColorDepth::TrueColor: return c;
        case ColorDepth::Palette256:
            if (c.kind == Color::Kind::Rgb) return Color::indexed(palette_index_for(Rgb{c.r, c.g, c.b}, light));
            return c;
        case ColorDepth::Ansi16:
            // A stripe that cannot be drawn is left out rather than faked.
            if (c.kind == Color::Kind::Rgb || (c.kind == Color::Kind::Indexed && c.index >= 16)) return colors::reset;
            return c;
    }
    return c;
}

Color for_light(Color c) {
    if (c.kind != Color::Kind::Rgb) return c;
    const Rgb m = light_mirror(Rgb{c.r, c.g, c.b});
    return Color::rgb(m.r, m.g, m.b);
}

}  // namespace

Cell themed_cell(const Cell& cell, const TerminalProfile& profile) {
    Cell out = cell;
    if (profile.background == Background::Light) {
        if (cell.fg == colors::black && cell.bg == colors::white) {
            out.fg = colors::white;
            out.bg = colors::black;
        } else if (cell.fg == colors::white) {
            out.fg = colors::black;
        }
        out.fg = for_light(out.fg);
        out.bg = for_light(out.bg);
    }
    const bool light = profile.background == Background::Light;
    out.fg = for_depth(out.fg, profile.depth, light);
    out.bg = for_depth(out.bg, profile.depth, light);
    return out;
}

}  // namespace vornel::term
