/*
 * Checks how the terminal's abilities are learnt and how cells are recoloured to suit them. Tables
 * cover the pure steps first: colour depth, light or dark background, palette search, the stripe's
 * shade and the themed_cell mapping that draws on them. A contrast test then simulates how several
 * terminals would paint the mapped cells and measures the result instead of comparing fixed
 * colours. The probe tests follow the bytes: scan_probe_answers picks answers out of mixed input,
 * profile_from turns them into a profile, and probe_terminal is run as a whole over real pipes,
 * with typed keys, silence and a late answer.
 */
#include "term/profile.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "term/input_reader.hpp"
#include "term/probe.hpp"

namespace vornel::term {
namespace {

// The colour count and the RGB flag are passed in as plain values, so no installed terminfo entry
// matters here. The rows fix an order: a known COLORTERM word wins even over a count of -1, then
// comes the RGB flag or a count of 1 << 24, then 256. Anything less, such as 88, falls to the 16
// colours.
TEST(Profile, ColourDepthFromColortermAndTerminfo) {
    struct Case {
        const char* name;
        const char* colorterm;
        int colors;
        bool rgb;
        ColorDepth want;
    };
    const std::vector<Case> cases{
        {"COLORTERM truecolor", "truecolor", 8, false, ColorDepth::TrueColor},
        {"COLORTERM 24bit", "24bit", -1, false, ColorDepth::TrueColor},
        {"terminfo RGB flag", "", 256, true, ColorDepth::TrueColor},
        {"terminfo direct colours", "", 1 << 24, false, ColorDepth::TrueColor},
        {"256 colours", "", 256, false, ColorDepth::Palette256},
        {"88 colours", "", 88, false, ColorDepth::Ansi16},
        {"8 colours (screen, linux)", "", 8, false, ColorDepth::Ansi16},
        {"no colours (dumb)", "", -1, false, ColorDepth::Ansi16},
        {"other COLORTERM words are no promise", "yes", 8, false, ColorDepth::Ansi16},
    };
    for (const Case& c : cases) EXPECT_EQ(color_depth_from(c.colorterm, c.colors, c.rgb), c.want) << c.name;
}

// GNU screen passes on the COLORTERM of the terminal it runs in but has no direct colour:
// there only its terminfo entry counts. tmux converts direct colour itself.
TEST(Profile, ColourDepthInsideMultiplexers) {
    // The initialisers of env run in the order TERM, COLORTERM, a value left empty here, STY, tmux
    // flag. in_screen is expected apart from the depth, so a wrong depth can be traced either to
    // the detection of screen or to the choice made after it.
    struct Case {
        const char* name;
        TerminalEnvironment env;
        bool in_screen;
        ColorDepth want;
    };
    // The word screen in TERM is ambiguous. With the tmux flag set it keeps COLORTERM's direct
    // colour; with the flag clear it means GNU screen even when STY is empty. STY is also enough
    // by itself, beside an xterm TERM. An empty or unknown TERM ends at 16 colours, not in an
    // error.
    const std::vector<Case> cases{
        {"screen.xterm-256color in a truecolor terminal",
         {"screen.xterm-256color", "truecolor", "", "123.pts-0.host", false},
         true,
         ColorDepth::Palette256},
        {"plain screen in a truecolor terminal",
         {"screen", "truecolor", "", "123.pts-0.host", false},
         true,
         ColorDepth::Ansi16},
        {"screen's TERM without STY (over ssh)", {"screen-256color", "24bit", "", "", false}, true, ColorDepth::Palette256},
        {"STY with an xterm TERM",
         {"xterm-256color", "truecolor", "", "123.pts-0.host", false},
         true,
         ColorDepth::Palette256},
        {"tmux with TERM=screen keeps COLORTERM", {"screen", "truecolor", "", "", true}, false, ColorDepth::TrueColor},
        {"tmux-256color without COLORTERM", {"tmux-256color", "", "", "", true}, false, ColorDepth::Palette256},
        {"xterm-256color with COLORTERM", {"xterm-256color", "truecolor", "", "", false}, false, ColorDepth::TrueColor},
        {"xterm-direct by its RGB flag", {"xterm-direct", "", "", "", false}, false, ColorDepth::TrueColor},
        {"no TERM entry", {"no-such-terminal", "", "", "", false}, false, ColorDepth::Ansi16},
        {"no TERM", {"", "", "", "", false}, false, ColorDepth::Ansi16},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(inside_gnu_screen(c.env), c.in_screen) << c.name;
        // No colour count is handed in here, so the xterm-direct row needs a terminfo entry of
        // that name on the machine that runs the test.
        EXPECT_EQ(detect_color_depth(c.env), c.want) << c.name;
    }
}

TEST(Profile, BackgroundFromAnswerThenColorfgbg) {
    struct Case {
        const char* name;
        // Empty means that the terminal gave no answer; the second row shows that COLORFGBG is not
        // consulted when there is one.
        std::optional<Rgb> answer;
        const char* colorfgbg;
        Background want;
    };
    // The last field of COLORFGBG is the background, so 0;default;15 is read like 0;15. Fields 7
    // and 15 show a light background, while a last field of 0 yields Unknown. In this table Dark
    // therefore comes only from an answer.
    const std::vector<Case> cases{
        {"white answer", Rgb{255, 255, 255}, "", Background::Light},
        {"black answer", Rgb{0, 0, 0}, "15;7", Background::Dark},  // the answer wins
        {"solarized light", Rgb{253, 246, 227}, "", Background::Light},
        {"solarized dark", Rgb{0, 43, 54}, "", Background::Dark},
        {"rxvt light", std::nullopt, "0;15", Background::Light},
        {"rxvt light on 7", std::nullopt, "0;7", Background::Light},
        {"rxvt with three fields", std::nullopt, "0;default;15", Background::Light},
        // qterminal exports 15;0 whatever its scheme: a dark COLORFGBG is no proof.
        {"dark COLORFGBG proves nothing", std::nullopt, "15;0", Background::Unknown},
        {"nothing known", std::nullopt, "", Background::Unknown},
        {"unreadable", std::nullopt, "15;x", Background::Unknown},
    };
    for (const Case& c : cases) EXPECT_EQ(background_from(c.answer, c.colorfgbg), c.want) << c.name;
}

TEST(Profile, NearestPaletteIndex) {
    // Gray 18 is 2, 2 and 10 away from the colour, a squared distance of 108. The next gray, 28,
    // is 8, 8 and 0 away, which makes 128, so 233 wins over 234.
    EXPECT_EQ(nearest_palette_index(Rgb{20, 20, 28}), 233);  // the dark stripe: gray 18
    EXPECT_EQ(nearest_palette_index(Rgb{0, 0, 0}), 16);
    EXPECT_EQ(nearest_palette_index(Rgb{255, 0, 0}), 196);
    // Index 255 is gray 238 and index 231 is full white: squared distances 49 + 49 + 9 = 107
    // against 100 + 100 + 196 = 396.
    EXPECT_EQ(nearest_palette_index(Rgb{245, 245, 241}), 255);
    // A light stripe must differ from the background it stripes: the nearest index darker
    // than the background, never the background itself (231 on white).
    EXPECT_EQ(nearest_palette_index(Rgb{254, 254, 254}), 231);
    // With a background given, 231 is ruled out because it equals that white, and the search falls
    // to gray 238 although 254 lies much closer to white.
    EXPECT_EQ(nearest_palette_index(Rgb{254, 254, 254}, Rgb{255, 255, 255}), 255);
    EXPECT_EQ(nearest_palette_index(Rgb{239, 239, 239}, Rgb{255, 255, 255}), 255);
    // Here the exact match, 255, is the background itself, so the next gray down, 228 at index
    // 254, is taken.
    EXPECT_EQ(nearest_palette_index(Rgb{238, 238, 238}, Rgb{238, 238, 238}), 254);
    // The round trip can hold because no colour occurs twice from index 16 up: the cube's levels
    // are 0, 95, 135, 175, 215 and 255, the grays run from 8 to 238 in steps of 10, and no gray
    // equals a level. Indexes below 16 are left out since their colours depend on the terminal's
    // palette.
    for (int i = 16; i < 256; ++i) EXPECT_EQ(nearest_palette_index(palette_rgb(std::uint8_t(i))), i) << i;
}

// The light stripe is the reported background made as much darker as the dark stripe is
// lighter than black: a few percent, visible, and in the background's own hue.
TEST(Profile, LightStripeFollowsTheBackground) {
    const Rgb dark_stripe{20, 20, 28};
    // This ratio is the target for the rest of the test. The usual WCAG formula gives about 1.146
    // for the dark stripe on black, and gray 239 on white gives about 1.150.
    const double wanted = contrast_ratio(dark_stripe, Rgb{0, 0, 0});
    EXPECT_NEAR(wanted, 1.15, 0.01);
    EXPECT_EQ(light_counterpart(dark_stripe, Rgb{255, 255, 255}), (Rgb{239, 239, 239}));
    for (const Rgb background :
         {Rgb{255, 255, 255}, Rgb{253, 246, 227}, Rgb{238, 238, 236}, Rgb{250, 250, 250}, Rgb{220, 225, 235}}) {
        // The five backgrounds include neutral, warm and bluish ones, so a stripe that was simply
        // gray would fail the checks on channel order.
        const Rgb stripe = light_counterpart(dark_stripe, background);
        // Channels are whole numbers, so the target can't be met exactly: near white, one step on
        // all three, from 239 to 238, moves the ratio from about 1.15 to 1.16. The tolerance
        // leaves room for that rounding.
        EXPECT_NEAR(contrast_ratio(stripe, background), wanted, 0.02)
            << int(background.r) << "," << int(background.g) << "," << int(background.b);
        // The hue stays: the channels keep their order.
        EXPECT_EQ(stripe.r >= stripe.b, background.r >= background.b);
        // Red and green are each compared with blue but not with each other. On a neutral
        // background both comparisons are true, so the stripe may not turn bluish there.
        EXPECT_EQ(stripe.g >= stripe.b, background.g >= background.b);
    }
}

// Builds a one-letter cell with the given style. Members not set here keep Cell's defaults, so the
// table below varies colours and bold alone.
Cell styled(Color fg, Color bg, bool bold = false) {
    Cell c;
    c.symbol = "x";
    c.fg = fg;
    c.bg = bg;
    c.bold = bold;
    return c;
}

// The same shade as dark_stripe above, now as the Color that drawing code puts in a cell;
// themed_cell has to recognise it to replace it on light backgrounds.
const Color kStripe = Color::rgb(20, 20, 28);

TEST(Profile, ThemedCellPerBackgroundAndDepth) {
    // fg and bg are the colours expected after mapping. Bold has no column of its own because the
    // loop below expects it to come through unchanged.
    struct Case {
        const char* name;
        TerminalProfile profile;
        Cell in;
        Color fg, bg;
    };
    const TerminalProfile dark{Background::Dark, ColorDepth::TrueColor, AmbiguousWidth::Narrow};
    // For an unknown background the mapping must suit black and white alike. Yellow becomes index
    // 100, which is 135,135,0: about 5.5:1 on black and 3.8:1 on white.
    const TerminalProfile unknown{Background::Unknown, ColorDepth::TrueColor, AmbiguousWidth::Narrow};
    const TerminalProfile unknown256{Background::Unknown, ColorDepth::Palette256, AmbiguousWidth::Narrow};
    // With 16 colours the actual shades belong to the terminal's palette, so named colours are
    // kept as they are and the stripe, which has no counterpart among them, gives way to the
    // default background.
    const TerminalProfile unknown16{Background::Unknown, ColorDepth::Ansi16, AmbiguousWidth::Narrow};
    const TerminalProfile light{Background::Light, ColorDepth::TrueColor, AmbiguousWidth::Narrow, Rgb{255, 255, 255}};
    // The stripe is derived from this reported colour: 253,246,227 becomes 237,231,213, each
    // channel near 0.94 of its old value, just as 255 becomes 239.
    const TerminalProfile solarized{Background::Light, ColorDepth::TrueColor, AmbiguousWidth::Narrow, Rgb{253, 246, 227}};
    // The fourth member, the reported colour, stays empty here, as when lightness was learnt from
    // COLORFGBG alone. White then stands in, so the stripe is again gray 239.
    const TerminalProfile light_unreported{Background::Light, ColorDepth::TrueColor, AmbiguousWidth::Narrow};
    const TerminalProfile light256{Background::Light, ColorDepth::Palette256, AmbiguousWidth::Narrow, Rgb{255, 255, 255}};
    const TerminalProfile light16{Background::Light, ColorDepth::Ansi16, AmbiguousWidth::Narrow, Rgb{255, 255, 255}};
    const TerminalProfile dark256{Background::Dark, ColorDepth::Palette256, AmbiguousWidth::Narrow};
    const TerminalProfile dark16{Background::Dark, ColorDepth::Ansi16, AmbiguousWidth::Narrow};
    // Three things decide a row: background, depth and whether the text sits on the stripe. On an
    // unknown background the stripe stays dark, so default text on it is given the light index
    // 254; the terminal's own ink could be dark there. On a light background the stripe itself
    // turns light and default text can stay. Black on white, the selected tab, is swapped on light
    // backgrounds so that the tab still stands out.
    const std::vector<Case> cases{
        {"dark keeps white on the stripe", dark, styled(colors::kWhite, kStripe), colors::kWhite, kStripe},
        {"dark keeps yellow", dark, styled(colors::kYellow, colors::kReset, true), colors::kYellow, colors::kReset},
        {"the default profile is dark", TerminalProfile{}, styled(colors::kWhite, kStripe), colors::kWhite, kStripe},
        {"unknown: white text in the default colour", unknown, styled(colors::kWhite, colors::kReset, true), colors::kReset,
         colors::kReset},
        {"unknown: yellow that reads on black and white", unknown, styled(colors::kYellow, colors::kReset),
         Color::indexed(100), colors::kReset},
        {"unknown: dark gray", unknown, styled(colors::kDarkGray, colors::kReset), Color::indexed(244), colors::kReset},
        {"unknown: default text on the stripe made light", unknown, styled(colors::kReset, kStripe), Color::indexed(254),
         kStripe},
        {"unknown: white on the stripe", unknown, styled(colors::kWhite, kStripe, true), Color::indexed(231), kStripe},
        {"unknown: green on the stripe", unknown, styled(colors::kGreen, kStripe), Color::indexed(65), kStripe},
        {"unknown: selected tab", unknown, styled(colors::kBlack, colors::kWhite, true), Color::indexed(16),
         Color::indexed(231)},
        {"unknown: selected AH tab", unknown, styled(colors::kBlack, colors::kCyan, true), Color::indexed(16),
         Color::indexed(44)},
        {"unknown 256: the stripe as an index", unknown256, styled(colors::kReset, kStripe), Color::indexed(254),
         Color::indexed(233)},
        {"unknown 16: white text in the default colour", unknown16, styled(colors::kWhite, kStripe), colors::kReset,
         colors::kReset},
        {"unknown 16: the palette stays", unknown16, styled(colors::kYellow, colors::kReset), colors::kYellow,
         colors::kReset},
        {"unknown 16: selected tab", unknown16, styled(colors::kBlack, colors::kWhite), colors::kBlack, colors::kWhite},
        {"light: white text in the default colour", light, styled(colors::kWhite, colors::kReset), colors::kReset,
         colors::kReset},
        {"light: selected tab white on black", light, styled(colors::kBlack, colors::kWhite), Color::indexed(231),
         Color::indexed(16)},
        {"light: AH tab black on cyan", light, styled(colors::kBlack, colors::kCyan), Color::indexed(16),
         Color::indexed(44)},
        {"light: stripe from the background", light, styled(colors::kReset, kStripe), colors::kReset,
         Color::rgb(239, 239, 239)},
        {"light: stripe from Solarized's background", solarized, styled(colors::kReset, kStripe), colors::kReset,
         Color::rgb(237, 231, 213)},
        {"light: unreported background taken as white", light_unreported, styled(colors::kReset, kStripe), colors::kReset,
         Color::rgb(239, 239, 239)},
        {"light: yellow darkened", light, styled(colors::kYellow, colors::kReset, true), Color::indexed(130),
         colors::kReset},
        {"light: cyan darkened", light, styled(colors::kCyan, kStripe), Color::indexed(30), Color::rgb(239, 239, 239)},
        {"light: dark gray darkened", light, styled(colors::kDarkGray, colors::kReset), Color::indexed(243), colors::kReset},
        {"light 256: stripe the nearest index darker than white", light256, styled(colors::kWhite, kStripe), colors::kReset,
         Color::indexed(255)},
        {"light 16: stripe dropped, palette kept", light16, styled(colors::kYellow, kStripe), colors::kYellow,
         colors::kReset},
        {"light 16: selected tab white on black", light16, styled(colors::kBlack, colors::kWhite), colors::kWhite,
         colors::kBlack},
        {"256: stripe as an index", dark256, styled(colors::kWhite, kStripe), colors::kWhite, Color::indexed(233)},
        {"16: stripe dropped", dark16, styled(colors::kDarkGray, kStripe), colors::kDarkGray, colors::kReset},
        {"16: high index dropped", dark16, styled(Color::indexed(200), colors::kReset), colors::kReset, colors::kReset},
        {"16: bright colours stay", dark16, styled(colors::kWhite, colors::kReset), colors::kWhite, colors::kReset},
    };
    for (const Case& c : cases) {
        // The cell goes in by its original style and the profile alone decides the outcome; no
        // earlier cell plays a part, so the rows can stand in any order.
        const Cell out = themed_cell(c.in, c.profile);
        EXPECT_EQ(out.fg, c.fg) << c.name;
        EXPECT_EQ(out.bg, c.bg) << c.name;
        EXPECT_EQ(out.bold, c.in.bold) << c.name;
    }
}

// xterm's default 16 colours; from index 16 up every terminal here uses the standard values.
constexpr Rgb kXtermPalette[16] = {
    {0, 0, 0},       {205, 0, 0}, {0, 205, 0}, {205, 205, 0}, {0, 0, 238},   {205, 0, 205}, {0, 205, 205}, {229, 229, 229},
    {127, 127, 127}, {255, 0, 0}, {0, 255, 0}, {255, 255, 0}, {92, 92, 255}, {255, 0, 255}, {0, 255, 255}, {255, 255, 255},
};

// How a terminal with xterm's palette, default colours `fg` on `bg`, draws a colour;
// with bold as bright, bold text in one of the first eight gets its bright twin.
Rgb drawn(Color c, Rgb default_colour, bool bold_bright) {
    // Turns a mapped colour into the RGB value that the simulated terminal would show, so that
    // contrast can be measured on what is seen and not on indexes.
    switch (c.kind) {
        case Color::Kind::Default: return default_colour;
        case Color::Kind::Rgb: return Rgb{c.r, c.g, c.b};
        case Color::Kind::Indexed:
            if (c.index >= 16) return palette_rgb(c.index);
            // For example, bold red at index 1 is drawn as index 9: 205,0,0 becomes 255,0,0.
            // Indexes 8 to 15 are bright already, and adding 8 to them would run past the table.
            return kXtermPalette[bold_bright && c.index < 8 ? c.index + 8 : c.index];
    }
    return default_colour;
}

// Every style the screen draws with (text colour, background, bold).
std::vector<Cell> screen_styles() {
    // Two backgrounds, seven text colours and bold on or off make 28 styles; the two selected tabs
    // bring it to 30. A style newly used on the screen has to be added here, or the contrast test
    // won't cover it.
    std::vector<Cell> styles;
    for (const Color bg : {colors::kReset, kStripe})
        for (const Color fg : {colors::kReset, colors::kWhite, colors::kRed, colors::kGreen, colors::kYellow, colors::kCyan,
                               colors::kDarkGray})
            for (const bool bold : {false, true}) styles.push_back(styled(fg, bg, bold));
    styles.push_back(styled(colors::kBlack, colors::kWhite, true));  // the selected tab
    styles.push_back(styled(colors::kBlack, colors::kCyan, true));   // the selected AH tab
    return styles;
}

// The default text and background colours of one simulated terminal, which is what a cell left at
// kReset takes on.
struct Defaults {
    const char* name;
    Rgb fg, bg;
};

// Where the background is unknown, every style reads on black and on white alike; where
// it is light, on the reported background and its stripe: 4.5:1 for the default colour,
// black and white, 3:1 for the others, bold drawn bright or not.
TEST(Profile, EveryStyleReadsWhereTheBackgroundIsUnknownOrLight) {
    // Each profile is paired with the terminals it may meet. An unknown background must work on
    // dark and light themes with one and the same mapping. A light profile is tried only on the
    // background it reports, since its stripe is derived from that colour.
    const std::vector<std::pair<TerminalProfile, std::vector<Defaults>>> cases{
        {{Background::Unknown, ColorDepth::TrueColor, AmbiguousWidth::Narrow},
         {{"black", {229, 229, 229}, {0, 0, 0}},
          {"white", {0, 0, 0}, {255, 255, 255}},
          {"Tango dark", {211, 215, 207}, {46, 52, 54}},
          {"Tango light", {46, 52, 54}, {238, 238, 236}}}},
        {{Background::Unknown, ColorDepth::Palette256, AmbiguousWidth::Narrow},
         {{"black", {229, 229, 229}, {0, 0, 0}}, {"white", {0, 0, 0}, {255, 255, 255}}}},
        {{Background::Light, ColorDepth::TrueColor, AmbiguousWidth::Narrow, Rgb{255, 255, 255}},
         {{"white", {0, 0, 0}, {255, 255, 255}}}},
        {{Background::Light, ColorDepth::Palette256, AmbiguousWidth::Narrow, Rgb{255, 255, 255}},
         {{"white", {0, 0, 0}, {255, 255, 255}}}},
        {{Background::Light, ColorDepth::TrueColor, AmbiguousWidth::Narrow, Rgb{253, 246, 227}},
         {{"Solarized light", {101, 123, 131}, {253, 246, 227}}}},
        {{Background::Light, ColorDepth::Palette256, AmbiguousWidth::Narrow, Rgb{238, 238, 236}},
         {{"Tango light", {46, 52, 54}, {238, 238, 236}}}},
    };
    for (const auto& [profile, defaults] : cases)
        for (const Defaults& d : defaults)
            for (const Cell& style : screen_styles())
                for (const bool bold_bright : {false, true}) {
                    // The loops make 30 styles times 10 pairs of profile and theme times 2 ways of
                    // drawing bold, 600 measurements in all.
                    const Cell out = themed_cell(style, profile);
                    const Rgb ink = drawn(out.fg, d.fg, bold_bright && out.bold);
                    // Bold brightens text and not the background, hence the fixed false.
                    const Rgb paper = drawn(out.bg, d.bg, false);
                    // Hues get the lower limit because one colour has to serve on both black and
                    // white. Its two ratios always multiply to 21, so even the best compromise
                    // reaches only about 4.58 on each side.
                    const bool plain = out.fg == colors::kReset || ink == Rgb{0, 0, 0} || ink == Rgb{255, 255, 255};
                    // A theme's own default text is as readable as its author made it, less
                    // what the stripe (1.15:1 from the background) takes.
                    const double own = contrast_ratio(d.fg, d.bg) / 1.16;
                    // Solarized light shows why the theme's own contrast counts: its text has
                    // about 4.13:1, so 4.13 / 1.16 = 3.56 is asked for. Light gray on black has
                    // far more to spare, and there the 4.5 applies.
                    const double need = out.fg == colors::kReset ? std::min(4.5, own) : plain ? 4.5 : 3.0;
                    EXPECT_GE(contrast_ratio(ink, paper), need)
                        << "background " << int(profile.background) << ", depth " << int(profile.depth) << ", on " << d.name
                        << ": style fg " << int(style.fg.kind) << "/" << int(style.fg.index) << " bg " << int(style.bg.kind)
                        << "/" << int(style.bg.index) << (style.bold ? " bold" : "")
                        << (bold_bright ? " (bold as bright)" : "");
                }
}

TEST(Probe, XColourAnswers) {
    EXPECT_EQ(parse_x_color("rgb:ffff/ffff/ffff"), (Rgb{255, 255, 255}));
    // Four digits scale from 65535 to 255, a division by 257: 1e1e is 7710 and gives 30, 2828 is
    // 10280 and gives 40.
    EXPECT_EQ(parse_x_color("rgb:1e1e/1e1e/2828"), (Rgb{30, 30, 40}));
    // A short value is scaled to the full range and not padded with zeros: 8 of 15 becomes 8 * 255
    // / 15 = 136, and f becomes 255.
    EXPECT_EQ(parse_x_color("rgb:f/0/8"), (Rgb{255, 0, 136}));
    // 800 is 2048 of 4095, which scales to about 127.5; the expected 128 excludes a division that
    // simply cuts the fraction off.
    EXPECT_EQ(parse_x_color("rgb:fff/000/800"), (Rgb{255, 0, 128}));
    // The rejected forms are two channels, five digits, letters that are not hex, another notation
    // and empty channels. Each gives an empty optional rather than a partly read colour.
    EXPECT_EQ(parse_x_color("rgb:ff/00"), std::nullopt);
    EXPECT_EQ(parse_x_color("rgb:fffff/0/0"), std::nullopt);
    EXPECT_EQ(parse_x_color("rgb:zz/00/00"), std::nullopt);
    EXPECT_EQ(parse_x_color("#ffffff"), std::nullopt);
    EXPECT_EQ(parse_x_color("rgb://"), std::nullopt);
}

TEST(Probe, AnswersFoundAmongKeys) {
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<Rgb> background;
        std::optional<std::uint32_t> column;
        bool fenced;
    };
    // The bytes hold three kinds of answer: OSC 11 with the background, ended by ST or BEL; CSI
    // row;column R with the cursor position; and CSI ? ... c, the fence. Arrow keys are CSI
    // sequences too, but Ctrl+Right ends in a capital C and has no question mark. A colour cut
    // short or malformed leaves the background empty and doesn't spoil the other answers.
    const std::vector<Case> cases{
        {"all three, ST", "\x1b]11;rgb:ffff/ffff/ffff\x1b\\\x1b[2;2R\x1b[?62;22c", Rgb{255, 255, 255}, 2u, true},
        {"all three, BEL, keys between", "j\x1b]11;rgb:0/0/0\x07k\x1b[2;3Rq\x1b[?1;2c", Rgb{0, 0, 0}, 3u, true},
        {"no OSC 11 (screen)", "\x1b[2;2R\x1b[?1;2c", std::nullopt, 2u, true},
        {"nothing yet", "jk", std::nullopt, std::nullopt, false},
        {"cut in the middle", "\x1b]11;rgb:ffff/ff", std::nullopt, std::nullopt, false},
        {"other OSC ignored", "\x1b]10;rgb:ffff/ffff/ffff\x07\x1b[?6c", std::nullopt, std::nullopt, true},
        {"arrow keys are not answers", "\x1b[A\x1b[1;5C", std::nullopt, std::nullopt, false},
        {"bad colour", "\x1b]11;rgb:zz/0/0\x07", std::nullopt, std::nullopt, false},
    };
    for (const Case& c : cases) {
        const ProbeAnswers a = scan_probe_answers(c.bytes);
        EXPECT_EQ(a.background, c.background) << c.name;
        EXPECT_EQ(a.cursor_column, c.column) << c.name;
        EXPECT_EQ(a.fenced, c.fenced) << c.name;
    }
}

TEST(Probe, ProfileFromAnswers) {
    ProbeAnswers a;
    // The column tells how far an ambiguous character moved the cursor: from column 1, a narrow
    // one leaves it at 2 and a wide one at 3.
    a.cursor_column = 2;
    EXPECT_EQ(profile_from(a, "", ColorDepth::TrueColor),
              (TerminalProfile{Background::Unknown, ColorDepth::TrueColor, AmbiguousWidth::Narrow}));
    a.cursor_column = 3;
    a.background = Rgb{255, 255, 255};
    // The white answer overrules 15;0, and the reported colour is carried into the profile for the
    // stripe.
    EXPECT_EQ(profile_from(a, "15;0", ColorDepth::Ansi16),
              (TerminalProfile{Background::Light, ColorDepth::Ansi16, AmbiguousWidth::Wide, Rgb{255, 255, 255}}));
    a.cursor_column.reset();
    a.background.reset();
    // The same object is used again with both answers cleared: COLORFGBG now supplies Light, but
    // no exact colour comes with it, and without a column the width stays Unknown.
    EXPECT_EQ(profile_from(a, "0;15", ColorDepth::Palette256),
              (TerminalProfile{Background::Light, ColorDepth::Palette256, AmbiguousWidth::Unknown}));
}

}  // namespace
}  // namespace vornel::term

namespace vornel::term {
namespace {

// The answers on a pipe, with keys typed before, between and after them: the profile is
// learnt, the query is written, and the keys reach the input in order.
TEST(Probe, LearnsFromAnswersAndKeepsTheKeysTypedMeanwhile) {
    // in carries bytes from the terminal to the program, out the other way. Index 0 is the end to
    // read from, index 1 the end to write to.
    int in[2], out[2];
    ASSERT_EQ(::pipe(in), 0);
    ASSERT_EQ(::pipe(out), 0);
    // All answers are in the pipe before the probe starts, so no second thread is needed. Column 3
    // stands for wide, and the fence comes last, so a probe that stopped earlier would not have
    // seen them all.
    const std::string answers = "q\x1b]11;rgb:ffff/ffff/ffff\x07j\x1b[2;3R\x1b[?62;22c";
    ASSERT_EQ(::write(in[1], answers.data(), answers.size()), ssize_t(answers.size()));
    const ProbeResult probed = probe_terminal(in[0], out[1], TerminalEnvironment{});
    EXPECT_EQ(probed.profile.background, Background::Light);
    EXPECT_EQ(probed.profile.ambiguous, AmbiguousWidth::Wide);
    char written[64] = {};
    const ssize_t n = ::read(out[0], written, sizeof written);
    // The guard turns a failed read into an empty text, so the comparison fails instead of using a
    // negative length.
    EXPECT_EQ(std::string_view(written, n > 0 ? std::size_t(n) : 0), kProbeQuery);

    ::close(in[1]);
    // The write end is closed by now, so after the handed-back bytes the reader meets the end of
    // the pipe and not an open, silent terminal.
    InputReader reader(in[0], -1);
    // What the probe took from the pipe can't be read from it a second time; without this step q
    // and j would be lost.
    reader.push_input(probed.input);
    std::vector<Event> events;
    for (;;) {
        auto e = reader.next_event(std::chrono::milliseconds(50));
        // The result has two layers: the first test catches a failure, the second the case that no
        // event came. Either ends the loop.
        if (!e || !e->has_value()) break;
        events.push_back(**e);
    }
    EXPECT_EQ(events, (std::vector<Event>{char_key(U'q'), char_key(U'j')}));
    ::close(in[0]);
    ::close(out[0]);
    ::close(out[1]);
}

// A terminal that answers nothing costs the wait, never more, and gets the defaults.
TEST(Probe, SilentTerminalGetsTheDefaults) {
    // The write end stays open until the probe is over, so reading finds silence and not the end
    // of the input.
    int in[2];
    ASSERT_EQ(::pipe(in), 0);
    const int null_fd = ::open("/dev/null", O_WRONLY);
    ASSERT_GE(null_fd, 0);
    // The short wait is passed in so that the test needn't sit through the default one.
    const ProbeResult probed = probe_terminal(in[0], null_fd, TerminalEnvironment{}, std::chrono::milliseconds(20));
    EXPECT_EQ(probed.profile.background, Background::Unknown);
    EXPECT_EQ(probed.profile.ambiguous, AmbiguousWidth::Unknown);
    EXPECT_TRUE(probed.input.empty());
    ::close(in[0]);
    ::close(in[1]);
    ::close(null_fd);
}

// GNU screen answers the fence itself at once; the outer terminal's background answer,
// which screen passes on, comes after it. Inside screen the wait goes on for it (within
// the same deadline); elsewhere the fence ends the wait.
TEST(Probe, InsideGnuScreenTheBackgroundAnswerAfterTheFenceCounts) {
    // The second argument says whether the program runs inside GNU screen. The same lone fence
    // ends the wait outside and not inside; a background without a fence doesn't end it outside.
    EXPECT_TRUE(probe_done(scan_probe_answers("\x1b[?1;2c"), false));
    EXPECT_FALSE(probe_done(scan_probe_answers("\x1b[?1;2c"), true));
    EXPECT_TRUE(probe_done(scan_probe_answers("\x1b[?1;2c\x1b]11;rgb:ffff/ffff/ffff\x1b\\"), true));
    EXPECT_FALSE(probe_done(scan_probe_answers("\x1b]11;rgb:ffff/ffff/ffff\x1b\\"), false));

    // Both rounds get the same bytes at the same times, so the environment alone explains the
    // different outcomes.
    for (const bool in_screen : {false, true}) {
        int in[2];
        ASSERT_EQ(::pipe(in), 0);
        const int null_fd = ::open("/dev/null", O_WRONLY);
        ASSERT_GE(null_fd, 0);
        const std::string fence = "\x1b[?1;2c";
        ASSERT_EQ(::write(in[1], fence.data(), fence.size()), ssize_t(fence.size()));
        // The answer comes 40 ms after the fence, long before the deadline of 2000 ms, so inside
        // screen the probe has ample time to see it.
        std::thread outer([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
            const std::string late = "\x1b]11;rgb:ffff/ffff/ffff\x1b\\";
            (void)!::write(in[1], late.data(), late.size());
        });
        TerminalEnvironment env;
        env.term = "screen";
        if (in_screen) env.sty = "4242.pts-1.host";
        // TERM is screen in both rounds, so the second one relies on STY and the first on the tmux
        // flag to tell the two multiplexers apart.
        env.tmux = !in_screen;
        const ProbeResult probed = probe_terminal(in[0], null_fd, env, std::chrono::milliseconds(2000));
        // Outside screen the probe can return while the thread still sleeps. The thread uses in by
        // reference, so it must end before the pipe is closed and the array goes out of scope.
        outer.join();
        EXPECT_EQ(probed.profile.background, in_screen ? Background::Light : Background::Unknown) << in_screen;
        EXPECT_EQ(probed.profile.background_colour, in_screen ? std::optional<Rgb>(Rgb{255, 255, 255}) : std::nullopt);
        ::close(in[0]);
        ::close(in[1]);
        ::close(null_fd);
    }
}

}  // namespace
}  // namespace vornel::term
