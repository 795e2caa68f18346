#include "term/profile.hpp"

#include <term.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace vornel::term {

namespace {

std::string env_or_empty(const char* name) {
    // getenv races only with a change of the environment, which nothing in the program makes.
    const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe)
    return value ? value : "";
}

}  // namespace

TerminalEnvironment TerminalEnvironment::of_process() {
    TerminalEnvironment env;
    env.term = env_or_empty("TERM");
    env.colorterm = env_or_empty("COLORTERM");
    env.colorfgbg = env_or_empty("COLORFGBG");
    env.sty = env_or_empty("STY");
    env.tmux = !env_or_empty("TMUX").empty();
    return env;
}

bool inside_gnu_screen(const TerminalEnvironment& env) {
    if (!env.sty.empty()) return true;
    return !env.tmux && std::string_view(env.term).starts_with("screen");
}

ColorDepth color_depth_from(std::string_view colorterm, int terminfo_colors, bool terminfo_rgb) {
    if (colorterm == "truecolor" || colorterm == "24bit" || terminfo_rgb) return ColorDepth::TrueColor;
    if (terminfo_colors >= 1 << 24) return ColorDepth::TrueColor;
    if (terminfo_colors >= 256) return ColorDepth::Palette256;
    return ColorDepth::Ansi16;
}

ColorDepth detect_color_depth(const TerminalEnvironment& env) {
    int colors = -1;
    bool rgb = false;
    int error = 0;
    // setupterm reads the entry; it fails cleanly (error set, nothing printed) when there
    // is no such entry.
    if (!env.term.empty() && ::setupterm(env.term.c_str(), STDOUT_FILENO, &error) == 0) {  // OK
        colors = ::tigetnum(const_cast<char*>("colors"));
        rgb = ::tigetflag(const_cast<char*>("RGB")) > 0 || ::tigetflag(const_cast<char*>("Tc")) > 0;
        ::del_curterm(cur_term);
    }
    return color_depth_from(inside_gnu_screen(env) ? "" : env.colorterm, colors, rgb);
}

namespace {

double linear(std::uint8_t channel) {
    const double c = channel / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

std::uint8_t gamma_encoded(double linear_value) {
    const double v = std::clamp(linear_value, 0.0, 1.0);
    const double c = v <= 0.0030399 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
    return static_cast<std::uint8_t>(std::lround(c * 255.0));
}

}  // namespace

double relative_luminance(Rgb c) { return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b); }

double contrast_ratio(Rgb a, Rgb b) {
    const double la = relative_luminance(a);
    const double lb = relative_luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

Background background_of(Rgb colour) {
    // Mid-grey by contrast: as far from black as from white.
    return relative_luminance(colour) > 0.179 ? Background::Light : Background::Dark;
}

Background background_from(std::optional<Rgb> answered, std::string_view colorfgbg) {
    if (answered) return background_of(*answered);
    const std::size_t last = colorfgbg.rfind(';');
    if (last == std::string_view::npos) return Background::Unknown;
    const std::string_view bg = colorfgbg.substr(last + 1);
    unsigned index = 0;
    const auto [end, ec] = std::from_chars(bg.data(), bg.data() + bg.size(), index);
    if (ec != std::errc{} || end != bg.data() + bg.size()) return Background::Unknown;
    return index == 7 || index == 15 ? Background::Light : Background::Unknown;
}

Rgb palette_rgb(std::uint8_t index) {
    constexpr std::uint8_t kLevels[6] = {0, 95, 135, 175, 215, 255};
    if (index >= 232) {
        const auto v = static_cast<std::uint8_t>(8 + 10 * (index - 232));
        return Rgb{v, v, v};
    }
    const int i = std::max(0, index - 16);
    return Rgb{kLevels[i / 36], kLevels[(i / 6) % 6], kLevels[i % 6]};
}

std::uint8_t nearest_palette_index(Rgb c, std::optional<Rgb> darker_than) {
    auto distance = [&](Rgb p) { return (p.r - c.r) * (p.r - c.r) + (p.g - c.g) * (p.g - c.g) + (p.b - c.b) * (p.b - c.b); };
    const double ceiling = darker_than ? relative_luminance(*darker_than) : std::numeric_limits<double>::infinity();
    int best_index = 16;  // black: the darkest there is, darker than any background
    int best = std::numeric_limits<int>::max();
    for (int index = 16; index < 256; ++index) {
        const Rgb p = palette_rgb(static_cast<std::uint8_t>(index));
        if (const int d = distance(p); d < best && (!darker_than || relative_luminance(p) < ceiling)) {
            best = d;
            best_index = index;
        }
    }
    return static_cast<std::uint8_t>(best_index);
}

Rgb light_counterpart(Rgb colour, Rgb background) {
    const double base = relative_luminance(background);
    if (base <= 0.0) return colour;
    const double ratio = (relative_luminance(colour) + 0.05) / 0.05;
    const double scale = std::max(0.0, ((base + 0.05) / ratio - 0.05) / base);
    // Each channel scaled in linear light keeps the background's hue.
    return Rgb{gamma_encoded(linear(background.r) * scale), gamma_encoded(linear(background.g) * scale),
               gamma_encoded(linear(background.b) * scale)};
}

namespace {

// Fixed values of the 256-colour palette (indices 16 up: the standard cube and gray ramp,
// which bold never brightens) standing in for the palette colours the screen uses.
struct Inks {
    std::uint8_t red, green, yellow, cyan, dark_gray;
};
// Each at least 3:1 on black, on white, on the dark stripe and on the usual dark and
// light defaults that are neither (Tango's #2e3436 and #eeeeec): a luminance between 0.2
// and 0.25, so a duller yellow and green than the palette's.
constexpr Inks kEitherBackgroundInks{196, 65, 100, 31, 244};
// Each at least 4.3:1 on white, and 3:1 on light backgrounds down to Tango's #eeeeec
// and on their stripes.
constexpr Inks kLightBackgroundInks{160, 28, 130, 30, 243};

constexpr Color kCubeBlack = Color::indexed(16);
constexpr Color kCubeWhite = Color::indexed(231);
constexpr Color kCubeCyan = Color::indexed(44);
constexpr Color kLightGrayInk = Color::indexed(254);   // text of the default colour on a dark background of its own
constexpr Rgb kAssumedLightBackground{255, 255, 255};  // light, but not reported: COLORFGBG

Color ink_for(Color c, const Inks& inks) {
    if (c.kind != Color::Kind::Indexed) return c;
    switch (c.index) {
        case 0: return kCubeBlack;
        case 1:
        case 9: return Color::indexed(inks.red);
        case 2:
        case 10: return Color::indexed(inks.green);
        case 3:
        case 11: return Color::indexed(inks.yellow);
        case 6:
        case 14: return Color::indexed(inks.cyan);
        case 8: return Color::indexed(inks.dark_gray);
        default: return c;
    }
}

// Whether an explicit background is dark: for the few colours the screen sets as
// backgrounds (the stripe, black, white, cyan), by a weighted sum rather than the exact
// luminance, which is not needed to choose between light and dark text.
bool is_dark(Color c) {
    Rgb rgb;
    switch (c.kind) {
        case Color::Kind::Default: return false;
        case Color::Kind::Rgb: rgb = Rgb{c.r, c.g, c.b}; break;
        case Color::Kind::Indexed:
            if (c.index >= 16) {
                rgb = palette_rgb(c.index);
                break;
            }
            // The first 16 follow the usual order: black, the six dim colours, gray, then bright.
            return c.index == 0 || c.index == 4 || c.index == 8;
    }
    return 2126 * rgb.r + 7152 * rgb.g + 722 * rgb.b < 10000 * 118;
}

// A frame has a handful of RGB colours (the stripe): the last one's results are kept
// rather than worked out again at every cell.
Rgb cached_light_counterpart(Rgb c, Rgb background) {
    thread_local struct {
        Rgb colour, background, result;
        bool known = false;
    } last;
    if (!last.known || last.colour != c || last.background != background)
        last = {c, background, light_counterpart(c, background), true};
    return last.result;
}

std::uint8_t palette_index_for(Rgb c, std::optional<Rgb> darker_than) {
    thread_local struct {
        Rgb colour;
        std::optional<Rgb> darker_than;
        std::uint8_t index = 0;
        bool known = false;
    } last;
    if (!last.known || last.colour != c || last.darker_than != darker_than)
        last = {c, darker_than, nearest_palette_index(c, darker_than), true};
    return last.index;
}

Color for_depth(Color c, ColorDepth depth, std::optional<Rgb> darker_than) {
    switch (depth) {
        case ColorDepth::TrueColor: return c;
        case ColorDepth::Palette256:
            if (c.kind == Color::Kind::Rgb) return Color::indexed(palette_index_for(Rgb{c.r, c.g, c.b}, darker_than));
            return c;
        case ColorDepth::Ansi16:
            // A stripe that cannot be drawn is left out rather than faked.
            if (c.kind == Color::Kind::Rgb || (c.kind == Color::Kind::Indexed && c.index >= 16)) return colors::kReset;
            return c;
    }
    return c;
}

// Unknown background: text that reads on black and on white alike.
void theme_for_unknown(Cell& out, const Cell& cell, ColorDepth depth) {
    const bool rich = depth != ColorDepth::Ansi16;
    if (rich) {
        if (cell.bg == colors::kWhite) out.bg = kCubeWhite;
        if (cell.bg == colors::kCyan) out.bg = kCubeCyan;
        if (cell.bg == colors::kBlack) out.bg = kCubeBlack;
    }
    out.bg = for_depth(out.bg, depth, std::nullopt);
    if (out.bg == colors::kReset) {
        if (cell.fg == colors::kWhite) out.fg = colors::kReset;
        if (rich) out.fg = ink_for(out.fg, kEitherBackgroundInks);
    } else if (rich) {
        // A background of its own: an explicit foreground that reads on it.
        const bool dark = is_dark(out.bg);
        if (cell.fg == colors::kReset) out.fg = dark ? kLightGrayInk : kCubeBlack;
        if (cell.fg == colors::kWhite) out.fg = kCubeWhite;
        out.fg = ink_for(out.fg, kEitherBackgroundInks);
    }
    out.fg = for_depth(out.fg, depth, std::nullopt);
}

// Light background.
void theme_for_light(Cell& out, const Cell& cell, const TerminalProfile& profile) {
    const bool rich = profile.depth != ColorDepth::Ansi16;
    const Rgb background = profile.background_colour.value_or(kAssumedLightBackground);
    if (cell.bg == colors::kWhite) out.bg = rich ? kCubeBlack : colors::kBlack;  // a selected tab stands out dark
    if (rich && cell.bg == colors::kCyan) out.bg = kCubeCyan;
    if (cell.bg.kind == Color::Kind::Rgb) {
        const Rgb light = cached_light_counterpart(Rgb{cell.bg.r, cell.bg.g, cell.bg.b}, background);
        out.bg = Color::rgb(light.r, light.g, light.b);
    }
    out.bg = for_depth(out.bg, profile.depth, background);
    if (is_dark(out.bg) && (cell.fg == colors::kBlack || cell.fg == colors::kWhite)) {
        out.fg = rich ? kCubeWhite : colors::kWhite;
    } else if (cell.fg == colors::kWhite) {
        out.fg = colors::kReset;
    } else if (rich) {
        out.fg = ink_for(out.fg, kLightBackgroundInks);
    }
    out.fg = for_depth(out.fg, profile.depth, background);
}

}  // namespace

Cell themed_cell(const Cell& cell, const TerminalProfile& profile) {
    Cell out = cell;
    if (profile.background == Background::Dark && profile.depth == ColorDepth::TrueColor) return out;
    // Neighbouring cells mostly share their colours: the last pair's result is kept.
    thread_local struct {
        Color fg, bg, themed_fg, themed_bg;
        TerminalProfile profile;
        bool known = false;
    } last;
    if (last.known && last.fg == cell.fg && last.bg == cell.bg && last.profile == profile) {
        out.fg = last.themed_fg;
        out.bg = last.themed_bg;
        return out;
    }
    switch (profile.background) {
        case Background::Dark:
            out.fg = for_depth(out.fg, profile.depth, std::nullopt);
            out.bg = for_depth(out.bg, profile.depth, std::nullopt);
            break;
        case Background::Unknown: theme_for_unknown(out, cell, profile.depth); break;
        case Background::Light: theme_for_light(out, cell, profile); break;
    }
    last = {cell.fg, cell.bg, out.fg, out.bg, profile, true};
    return out;
}

}  // namespace vornel::term
