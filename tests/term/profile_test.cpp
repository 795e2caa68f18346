#include "term/profile.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "term/input_reader.hpp"
#include "term/probe.hpp"

namespace vornel::term {
namespace {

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

TEST(Profile, BackgroundFromAnswerThenColorfgbg) {
    struct Case {
        const char* name;
        std::optional<Rgb> answer;
        const char* colorfgbg;
        Background want;
    };
    const std::vector<Case> cases{
        {"white answer", Rgb{255, 255, 255}, "", Background::Light},
        {"black answer", Rgb{0, 0, 0}, "15;7", Background::Dark},  // the answer wins
        {"solarized light", Rgb{253, 246, 227}, "", Background::Light},
        {"solarized dark", Rgb{0, 43, 54}, "", Background::Dark},
        {"rxvt light", std::nullopt, "0;15", Background::Light},
        {"rxvt light on 7", std::nullopt, "0;7", Background::Light},
        {"rxvt with three fields", std::nullopt, "0;default;15", Background::Light},
        {"rxvt dark", std::nullopt, "15;0", Background::Dark},
        {"nothing known", std::nullopt, "", Background::Unknown},
        {"unreadable", std::nullopt, "15;x", Background::Unknown},
    };
    for (const Case& c : cases) EXPECT_EQ(background_from(c.answer, c.colorfgbg), c.want) << c.name;
}

TEST(Profile, NearestPaletteIndex) {
    EXPECT_EQ(nearest_palette_index(Rgb{20, 20, 28}), 233);  // the dark stripe: gray 18
    EXPECT_EQ(nearest_palette_index(Rgb{0, 0, 0}), 16);
    EXPECT_EQ(nearest_palette_index(Rgb{255, 0, 0}), 196);
    EXPECT_EQ(nearest_palette_index(Rgb{245, 245, 241}), 255);
    // On a light theme the stripe never comes out darker than its RGB form (gray 238
    // would leave yellow text at 1.47 to 1): the nearest lighter index.
    EXPECT_EQ(nearest_palette_index(Rgb{245, 245, 241}, true), 231);
    EXPECT_EQ(nearest_palette_index(Rgb{20, 20, 28}, true), 234);
}

Cell styled(Color fg, Color bg) {
    Cell c;
    c.symbol = "x";
    c.fg = fg;
    c.bg = bg;
    return c;
}

TEST(Profile, ThemedCellPerBackgroundAndDepth) {
    const Color stripe = Color::rgb(20, 20, 28);
    struct Case {
        const char* name;
        TerminalProfile profile;
        Cell in;
        Color fg, bg;
    };
    const TerminalProfile dark{Background::Dark, ColorDepth::TrueColor, AmbiguousWidth::Narrow};
    const TerminalProfile light{Background::Light, ColorDepth::TrueColor, AmbiguousWidth::Narrow};
    const TerminalProfile light256{Background::Light, ColorDepth::Palette256, AmbiguousWidth::Narrow};
    const TerminalProfile dark256{Background::Dark, ColorDepth::Palette256, AmbiguousWidth::Narrow};
    const TerminalProfile dark16{Background::Dark, ColorDepth::Ansi16, AmbiguousWidth::Narrow};
    const std::vector<Case> cases{
        {"dark keeps white on the stripe", dark, styled(colors::white, stripe), colors::white, stripe},
        {"unknown is dark", TerminalProfile{}, styled(colors::white, stripe), colors::white, stripe},
        {"light: white text turns black", light, styled(colors::white, colors::reset), colors::black, colors::reset},
        {"light: selected tab white on black", light, styled(colors::black, colors::white), colors::white, colors::black},
        {"light: AH tab keeps black on cyan", light, styled(colors::black, colors::cyan), colors::black, colors::cyan},
        {"light: stripe mirrored", light, styled(colors::reset, stripe), colors::reset, Color::rgb(245, 245, 241)},
        {"light: palette colours stay", light, styled(colors::yellow, colors::reset), colors::yellow, colors::reset},
        {"256: stripe as an index", dark256, styled(colors::white, stripe), colors::white, Color::indexed(233)},
        {"256 light: mirrored stripe as the nearest index no darker", light256, styled(colors::white, stripe), colors::black,
         Color::indexed(231)},
        {"16: stripe dropped", dark16, styled(colors::dark_gray, stripe), colors::dark_gray, colors::reset},
        {"16: high index dropped", dark16, styled(Color::indexed(200), colors::reset), colors::reset, colors::reset},
        {"16: bright colours stay", dark16, styled(colors::white, colors::reset), colors::white, colors::reset},
    };
    for (const Case& c : cases) {
        const Cell out = themed_cell(c.in, c.profile);
        EXPECT_EQ(out.fg, c.fg) << c.name;
        EXPECT_EQ(out.bg, c.bg) << c.name;
    }
}

TEST(Probe, XColourAnswers) {
    EXPECT_EQ(parse_x_color("rgb:ffff/ffff/ffff"), (Rgb{255, 255, 255}));
    EXPECT_EQ(parse_x_color("rgb:1e1e/1e1e/2828"), (Rgb{30, 30, 40}));
    EXPECT_EQ(parse_x_color("rgb:f/0/8"), (Rgb{255, 0, 136}));
    EXPECT_EQ(parse_x_color("rgb:fff/000/800"), (Rgb{255, 0, 128}));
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
    a.cursor_column = 2;
    EXPECT_EQ(profile_from(a, "", ColorDepth::TrueColor),
              (TerminalProfile{Background::Unknown, ColorDepth::TrueColor, AmbiguousWidth::Narrow}));
    a.cursor_column = 3;
    a.background = Rgb{255, 255, 255};
    EXPECT_EQ(profile_from(a, "15;0", ColorDepth::Ansi16),
              (TerminalProfile{Background::Light, ColorDepth::Ansi16, AmbiguousWidth::Wide}));
    a.cursor_column.reset();
    a.background.reset();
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
    int in[2], out[2];
    ASSERT_EQ(::pipe(in), 0);
    ASSERT_EQ(::pipe(out), 0);
    const std::string answers = "q\x1b]11;rgb:ffff/ffff/ffff\x07j\x1b[2;3R\x1b[?62;22c";
    ASSERT_EQ(::write(in[1], answers.data(), answers.size()), ssize_t(answers.size()));
    const ProbeResult probed = probe_terminal(in[0], out[1]);
    EXPECT_EQ(probed.profile.background, Background::Light);
    EXPECT_EQ(probed.profile.ambiguous, AmbiguousWidth::Wide);
    char written[64] = {};
    const ssize_t n = ::read(out[0], written, sizeof written);
    EXPECT_EQ(std::string_view(written, n > 0 ? std::size_t(n) : 0), kProbeQuery);

    ::close(in[1]);
    InputReader reader(in[0], -1);
    reader.push_input(probed.input);
    std::vector<Event> events;
    for (;;) {
        auto e = reader.next_event(std::chrono::milliseconds(50));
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
    int in[2];
    ASSERT_EQ(::pipe(in), 0);
    const int null_fd = ::open("/dev/null", O_WRONLY);
    ASSERT_GE(null_fd, 0);
    const ProbeResult probed = probe_terminal(in[0], null_fd, std::chrono::milliseconds(20));
    EXPECT_EQ(probed.profile.background, Background::Unknown);
    EXPECT_EQ(probed.profile.ambiguous, AmbiguousWidth::Unknown);
    EXPECT_TRUE(probed.input.empty());
    ::close(in[0]);
    ::close(in[1]);
    ::close(null_fd);
}

}  // namespace
}  // namespace vornel::term
