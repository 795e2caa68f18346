/*
 * Pins down the exact bytes sent to the terminal for a frame. A test draws into the buffer from
 * begin_frame, and finish_frame returns the changes against the frame before, while end_frame also
 * writes them to the descriptor. The first frame, a new size and invalidate lead to a full clear;
 * otherwise only differing cells are sent, and an unchanged frame gives nothing. Further tests
 * call diff_bytes on two buffers directly, for content that set_stringn would clean, and vary the
 * profile to cover characters of doubtful width and the mapping of colours.
 */
#include "term/surface.hpp"

#include "term/text.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace vornel::term {
namespace {

// In order: begin a synchronized update, hide the cursor, reset the style, clear the screen. The
// reset comes before the clear because many terminals clear with the current background colour.
constexpr std::string_view kFirstFramePrefix = "\x1b[?2026h\x1b[?25l\x1b[0m\x1b[2J";

// The brackets of a later frame, which has no clear in front. Don't use it where no change is
// expected: such a frame is an empty string, without brackets.
std::string wrap(std::string_view changes) {
    return std::string(kBeginUpdate) + std::string(changes) + std::string(kEndUpdate);
}

// Draws `first`, then `second`, into a fresh surface of `size` and returns the bytes of the second frame.
std::string second_frame(Size size, const std::function<void(Buffer&)>& first, const std::function<void(Buffer&)>& second) {
    // With -1 there is no terminal to write to; finish_frame merely returns the bytes. Those of
    // the first frame are dropped, but finishing it is what makes it the base for the second.
    Surface s(-1);
    first(s.begin_frame(size));
    s.finish_frame();
    second(s.begin_frame(size));
    return s.finish_frame();
}

TEST(Surface, FirstFrameClearsHidesTheCursorAndWritesOnlyNonBlankCells) {
    Surface s(-1);
    Buffer& buf = s.begin_frame(Size{4, 2});
    buf.set_stringn(0, 0, "ab", 9, Style{});
    buf.set_stringn(1, 1, "c", 9, fg(colors::kRed));
    // Buffer positions are column, row from 0, terminal positions row;column from 1, so (1, 1)
    // becomes 2;2. The reset at the end is there because red is still on; the blank cells are left
    // to the clear.
    EXPECT_EQ(s.finish_frame(), std::string(kFirstFramePrefix) + "\x1b[1;1Hab" + "\x1b[2;2H\x1b[38;5;1mc" + "\x1b[0m" +
                                    std::string(kEndUpdate));
}

TEST(Surface, UnchangedFrameGivesNoBytes) {
    auto draw = [](Buffer& b) {
        b.set_stringn(0, 0, "hello 你", 99, fg(colors::kCyan).with_bold());
        b.set_style(Rect{0, 1, 10, 1}, Style{}.with_bg(Color::rgb(1, 2, 3)));
    };
    // Wide characters and a styled but empty row are included, since both could wrongly count as
    // changed on each frame.
    EXPECT_EQ(second_frame(Size{10, 3}, draw, draw), "");
}

TEST(Surface, BlankFirstFrameStillClears) {
    Surface s(-1);
    s.begin_frame(Size{3, 3});
    // What the terminal showed before is not known, so a first frame can't be skipped even when it
    // has nothing to draw.
    EXPECT_EQ(s.finish_frame(), std::string(kFirstFramePrefix) + std::string(kEndUpdate));
    s.begin_frame(Size{3, 3});
    EXPECT_EQ(s.finish_frame(), "");
}

struct DiffCase {
    const char* name;
    std::function<void(Buffer&)> first;
    std::function<void(Buffer&)> second;
    std::string changes;  // between the synchronized-update brackets
};

TEST(Surface, ChangedCellsOnly) {
    // Fills all four columns of the first row, so the cases below start from a row without blanks.
    auto abc = [](Buffer& b) { b.set_stringn(0, 0, "abcd", 9, Style{}); };
    // Shared rules of the cases: a run of neighbouring cells takes one cursor move, and a cell
    // that stays the same ends the run. A wide character has both columns blanked before it is
    // drawn, and its neighbour is placed by a fresh move, so a terminal that draws it narrower
    // leaves no remains. Moved right by one, it needs three spaces: one for the column it left,
    // two for its new place.
    const std::vector<DiffCase> cases = {
        {"one cell", abc, [](Buffer& b) { b.set_stringn(0, 0, "abXd", 9, Style{}); }, "\x1b[1;3HX"},
        {"adjacent cells need one cursor move", abc, [](Buffer& b) { b.set_stringn(0, 0, "aXYd", 9, Style{}); },
         "\x1b[1;2HXY"},
        {"a gap needs a second move", abc, [](Buffer& b) { b.set_stringn(0, 0, "XbYd", 9, Style{}); },
         "\x1b[1;1HX\x1b[1;3HY"},
        {"next row needs a move", abc,
         [](Buffer& b) {
             b.set_stringn(0, 0, "abcX", 9, Style{});
             // X fills the last column, where terminals differ on when the cursor wraps, so the
             // next row starts with an absolute move.
             b.set_stringn(0, 1, "Y", 9, Style{});
         },
         "\x1b[1;4HX\x1b[2;1HY"},
        {"cell cleared to a blank", abc, [](Buffer& b) { b.set_stringn(0, 0, "ab", 9, Style{}); }, "\x1b[1;3H  "},
        {"style only: bold", abc,
         [](Buffer& b) {
             b.set_stringn(0, 0, "abcd", 9, Style{});
             // Only the style of column 1 changes, yet its letter has to be sent again, as a style
             // takes effect with the text that follows it.
             b.set_style(Rect{1, 0, 1, 1}, Style{}.with_bold());
         },
         "\x1b[1;2H\x1b[1mb\x1b[0m"},
        {"palette colours", abc,
         [](Buffer& b) { b.set_stringn(0, 0, "abcd", 9, fg(colors::kLightGreen).with_bg(colors::kDarkGray)); },
         "\x1b[1;1H\x1b[38;5;10;48;5;8mabcd\x1b[0m"},
        {"rgb colours", abc,
         [](Buffer& b) { b.set_stringn(0, 0, "abcd", 9, fg(Color::rgb(255, 0, 7)).with_bg(Color::rgb(10, 20, 30))); },
         "\x1b[1;1H\x1b[38;2;255;0;7;48;2;10;20;30mabcd\x1b[0m"},
        {"colour back to default without a reset", abc,
         [](Buffer& b) {
             b.set_stringn(0, 0, "ab", 9, fg(colors::kRed).with_bg(colors::kBlue));
             // Colours can be taken back one by one with 39 and 49. That leaves the default style,
             // so this frame ends without a reset; d is unchanged and isn't sent.
             b.set_stringn(2, 0, "Xd", 9, Style{});
         },
         "\x1b[1;1H\x1b[38;5;1;48;5;4mab\x1b[39;49mX"},
        {"removing an attribute resets", abc,
         [](Buffer& b) {
             b.set_stringn(0, 0, "A", 9, fg(colors::kRed).with_bold().with_underlined());
             // Bold and underline end here while red goes on. The expected 0;38;5;1 clears
             // everything and then sets red again in the same sequence.
             b.set_stringn(1, 0, "Bcd", 9, fg(colors::kRed));
         },
         "\x1b[1;1H\x1b[1;4;38;5;1mA\x1b[0;38;5;1mBcd\x1b[0m"},
        {"same style after a move needs no second SGR", abc,
         [](Buffer& b) {
             b.set_stringn(0, 0, "XbYd", 9, Style{});
             b.set_style(Rect{0, 0, 1, 1}, Style{}.with_underlined());
             // The unstyled b between the two cells isn't sent, so the underline can stay on
             // across the move and is reset just once, at the end.
             b.set_style(Rect{2, 0, 1, 1}, Style{}.with_underlined());
         },
         "\x1b[1;1H\x1b[4mX\x1b[1;3HY\x1b[0m"},
        {"wide char: both columns blanked first, its neighbour placed by a move", [](Buffer&) {},
         [](Buffer& b) { b.set_stringn(0, 0, "你x", 9, Style{}); }, "\x1b[1;1H  \x1b[1;1H你\x1b[1;3Hx"},
        {"wide char replaced by narrow rewrites its second cell", [](Buffer& b) { b.set_stringn(0, 0, "你", 9, {}); },
         [](Buffer& b) { b.set_stringn(0, 0, "a", 9, Style{}); }, "\x1b[1;1Ha "},
        {"narrow replaced by wide", abc, [](Buffer& b) { b.set_stringn(0, 0, "你cd", 9, Style{}); },
         "\x1b[1;1H  \x1b[1;1H你"},
        {"wide char moved right", [](Buffer& b) { b.set_stringn(0, 0, "你", 9, {}); },
         [](Buffer& b) { b.set_stringn(1, 0, "你", 9, {}); }, "\x1b[1;1H   \x1b[1;2H你"},
        {"change after an unchanged wide char", [](Buffer& b) { b.set_stringn(0, 0, "你a", 9, {}); },
         [](Buffer& b) { b.set_stringn(0, 0, "你b", 9, {}); }, "\x1b[1;3Hb"},
    };
    for (const auto& c : cases) EXPECT_EQ(second_frame(Size{4, 2}, c.first, c.second), wrap(c.changes)) << c.name;
}

TEST(Surface, SizeChangeClearsAndRedrawsEverything) {
    Surface s(-1);
    s.begin_frame(Size{4, 1}).set_stringn(0, 0, "ab", 9, Style{});
    s.finish_frame();
    s.begin_frame(Size{3, 1}).set_stringn(0, 0, "ab", 9, Style{});
    // The text is the same as before, but after a resize the old frame is no guide to what the
    // terminal shows, so the prefix and all text are sent again.
    EXPECT_EQ(s.finish_frame(), std::string(kFirstFramePrefix) + "\x1b[1;1Hab" + std::string(kEndUpdate));
    s.begin_frame(Size{3, 1}).set_stringn(0, 0, "ab", 9, Style{});
    EXPECT_EQ(s.finish_frame(), "");
}

TEST(Surface, InvalidateRedrawsTheSameFrame) {
    Surface s(-1);
    s.begin_frame(Size{2, 1}).set_stringn(0, 0, "x", 9, Style{});
    s.finish_frame();
    // Makes the surface forget the frame it last sent, for when something else may have written to
    // the terminal. The size is unchanged, so nothing else would cause the redraw.
    s.invalidate();
    s.begin_frame(Size{2, 1}).set_stringn(0, 0, "x", 9, Style{});
    EXPECT_EQ(s.finish_frame(), std::string(kFirstFramePrefix) + "\x1b[1;1Hx" + std::string(kEndUpdate));
}

TEST(Surface, TinyTerminalsDrawWithoutFault) {
    // Covers no cells at all, zero in one direction only, and a single cell, which is too narrow
    // for the text drawn below.
    for (const Size size : {Size{0, 0}, Size{1, 1}, Size{1, 0}, Size{0, 5}}) {
        Surface s(-1);
        Buffer& buf = s.begin_frame(size);
        buf.set_stringn(0, 0, "你好", 9, Style{});
        const std::string first = s.finish_frame();
        EXPECT_TRUE(first.starts_with(kFirstFramePrefix)) << size.cols << "x" << size.rows;
        EXPECT_EQ(first.find("你"), std::string::npos) << "a wide char never fits one column";
        // Leaving out the character must be stable: if it counted as a change again, each frame
        // would send bytes.
        s.begin_frame(size).set_stringn(0, 0, "你好", 9, Style{});
        EXPECT_EQ(s.finish_frame(), "");
    }
}

TEST(Surface, EndFrameWritesOnceAndNothingWhenUnchanged) {
    int fds[2];
    // Non-blocking, so that read_all stops with an error once the pipe is empty instead of waiting
    // for bytes that an unchanged frame never sends.
    ASSERT_EQ(::pipe2(fds, O_NONBLOCK), 0);
    auto read_all = [&] {
        std::string got;
        char chunk[512];
        ssize_t n;
        while ((n = ::read(fds[0], chunk, sizeof chunk)) > 0) got.append(chunk, std::size_t(n));
        return got;
    };
    Surface s(fds[1]);
    s.begin_frame(Size{5, 1}).set_stringn(0, 0, "hi", 9, Style{});
    ASSERT_TRUE(s.end_frame().ok());
    EXPECT_EQ(read_all(), std::string(kFirstFramePrefix) + "\x1b[1;1Hhi" + std::string(kEndUpdate));
    s.begin_frame(Size{5, 1}).set_stringn(0, 0, "hi", 9, Style{});
    ASSERT_TRUE(s.end_frame().ok());
    EXPECT_EQ(read_all(), "");
    s.begin_frame(Size{5, 1}).set_stringn(0, 0, "ho", 9, Style{});
    ASSERT_TRUE(s.end_frame().ok());
    // Only the second letter differs between hi and ho, so one move and one letter are written.
    EXPECT_EQ(read_all(), wrap("\x1b[1;2Ho"));
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(Surface, WriteFailureIsReported) {
    Surface s(-1);
    s.begin_frame(Size{1, 1});
    // Even a blank first frame has the clearing prefix to send, so a write does take place and
    // fails on descriptor -1.
    const Status written = s.end_frame();
    ASSERT_FALSE(written.ok());
    EXPECT_NE(written.error().text.find("Bad file descriptor"), std::string::npos) << written.error().text;
}

TEST(DiffBytes, NeverSendsControlBytesFoundInCells) {
    // Cells filled directly, bypassing set_stringn's cleaning.
    struct Case {
        const char* name;
        std::string symbol;
        std::string shown;
    };
    // A symbol is replaced as a whole: the four bytes of the escape sequence become one U+FFFD,
    // and so does plain text too long for a cell. A combining mark alone is kept but gets a space
    // to sit on, or it would attach to whatever stands before it.
    const std::vector<Case> cases = {
        {"escape", "\x1b", "\xef\xbf\xbd"},
        {"escape sequence", "\x1b[2J", "\xef\xbf\xbd"},
        {"C1 CSI", "\xc2\x9b", "\xef\xbf\xbd"},
        {"invalid byte", "\xff", "\xef\xbf\xbd"},
        {"more than one cell of text", "abc", "\xef\xbf\xbd"},
        {"lone combining mark gets a base", "\xcc\x81", " \xcc\x81"},
        {"genuine replacement char", "\xef\xbf\xbd", "\xef\xbf\xbd"},
    };
    for (const auto& c : cases) {
        Buffer before(Rect{0, 0, 3, 1});
        Buffer after(Rect{0, 0, 3, 1});
        after.at(0, 0).symbol = c.symbol;
        after.at(1, 0).symbol = "z";
        // Whatever was shown is not ASCII: the next cell is placed by an absolute move.
        const std::string after_it = c.shown == " \xcc\x81" ? "\x1b[1;2Hz " : "\x1b[1;2Hz";
        EXPECT_EQ(diff_bytes(before, after), "\x1b[1;1H" + c.shown + after_it) << c.name;
    }
}

TEST(DiffBytes, WideCharInTheLastColumnIsNotSent) {
    Buffer before(Rect{0, 0, 2, 1});
    Buffer after(Rect{0, 0, 2, 1});
    after.at(1, 0).symbol = "你";  // set directly: it would wrap the terminal's line
    // The character would need a third column that the buffer doesn't have; the replacement takes
    // the last one.
    EXPECT_EQ(diff_bytes(before, after), "\x1b[1;2H\xef\xbf\xbd");
}

TEST(DiffBytes, IdenticalBuffersGiveNothing) {
    Buffer a(Rect{0, 0, 120, 40});
    a.set_stringn(3, 7, "some text 你好", 99, fg(colors::kYellow));
    const Buffer b = a;
    EXPECT_EQ(diff_bytes(a, b), "");
}

}  // namespace
}  // namespace vornel::term

namespace vornel::term {
namespace {

// The three profiles differ only in the ambiguous width, and Dark with TrueColor keeps colours as
// drawn, so differing bytes come from the width.
constexpr TerminalProfile kNarrow{Background::Dark, ColorDepth::TrueColor, AmbiguousWidth::Narrow};
constexpr TerminalProfile kUnknownWidth{Background::Dark, ColorDepth::TrueColor, AmbiguousWidth::Unknown};
constexpr TerminalProfile kWide{Background::Dark, ColorDepth::TrueColor, AmbiguousWidth::Wide};

struct ProfileCase {
    const char* name;
    TerminalProfile profile;
    std::function<void(Buffer&)> first;
    std::function<void(Buffer&)> second;
    std::string changes;
};

TEST(DiffBytes, WidthsTheTerminalMayJudgeOtherwise) {
    auto blank = [](Buffer&) {};
    auto heart = [](Buffer& b) { b.set_stringn(0, 0, "\u2764\uFE0FX12", 9, Style{}); };
    // After text that isn't ASCII, cells are sent again even when unchanged, as far as the
    // terminal might have drawn over them. The expected bytes fit a reach of two columns per code
    // point: a flag of two reaches column 4, so X and 1 follow it. A joined pair of three reaches
    // column 6, so four cells follow. A single accented letter reaches just the next cell.
    const std::vector<ProfileCase> cases = {
        {"emoji sequence: both columns blanked, two columns, then an absolute move", kNarrow, blank, heart,
         "\x1b[1;1H  \x1b[1;1H\u2764\uFE0F\x1b[1;3HX12"},
        {"a digit after it that changes is placed absolutely", kNarrow, heart,
         [](Buffer& b) { b.set_stringn(0, 0, "\u2764\uFE0FX13", 9, Style{}); }, "\x1b[1;5H3"},
        {"a changed emoji rewrites the cell after it", kNarrow, heart,
         [](Buffer& b) { b.set_stringn(0, 0, "\U0001F1FA\U0001F1F8X12", 9, Style{}); },
         "\x1b[1;1H  \x1b[1;1H\U0001F1FA\U0001F1F8\x1b[1;3HX1"},
        {"skin tone modifier", kNarrow, blank, [](Buffer& b) { b.set_stringn(0, 0, "\U0001F44D\U0001F3FDa", 9, {}); },
         "\x1b[1;1H  \x1b[1;1H\U0001F44D\U0001F3FD\x1b[1;3Ha "},
        {"ZWJ sequence", kNarrow, blank, [](Buffer& b) { b.set_stringn(0, 0, "\U0001F468\u200D\U0001F469a", 9, {}); },
         "\x1b[1;1H  \x1b[1;1H\U0001F468\u200D\U0001F469\x1b[1;3Ha   "},
        {"ambiguous known narrow: a move after each too", kNarrow, blank,
         [](Buffer& b) { b.set_stringn(0, 0, "\u2500\u2500a", 9, {}); }, "\x1b[1;1H\u2500\x1b[1;2H\u2500\x1b[1;3Ha"},
        {"any grapheme that is not ASCII: a move after it", kNarrow, blank,
         [](Buffer& b) { b.set_stringn(0, 0, "\u00E9t\u00E9", 9, {}); }, "\x1b[1;1H\u00E9\x1b[1;2Ht\u00E9\x1b[1;4H "},
        {"cells a wider drawing may have covered are written again", kNarrow,
         [](Buffer& b) { b.set_stringn(0, 0, "xyDEVxyz", 9, {}); },
         [](Buffer& b) {
             // The new emoji takes the place of xy, so DEVxyz stays in its columns. D to x,
             // columns 3 to 6, are written again; y and z lie beyond its reach.
             b.set_stringn(0, 0,
                           "\U0001F468\u200D\U0001F4BB"
                           "DEVxyz",
                           9, {});
         },
         "\x1b[1;1H  \x1b[1;1H\U0001F468\u200D\U0001F4BB\x1b[1;3HDEVx"},
        {"ambiguous of unknown width: a move after each", kUnknownWidth, blank,
         [](Buffer& b) { b.set_stringn(0, 0, "\u2500\u2500a", 9, {}); }, "\x1b[1;1H\u2500\x1b[1;2H\u2500\x1b[1;3Ha"},
        {"ambiguous drawn wide: narrow frame and marks", kWide, blank,
         [](Buffer& b) {
             b.set_stringn(0, 0, "\u250C\u2500\u2510\u2502\u2514\u2518\u25CF\u25B2\u25BC\u2191\u2193\u00B7", 99, {});
         },
         "\x1b[1;1H+-+|++*^v^v."},
        {"other ambiguous text drawn wide is laid out two columns wide", kWide, blank,
         [](Buffer& b) { b.set_stringn(0, 0, "\u00B1a", 9, {}); }, "\x1b[1;1H  \x1b[1;1H\u00B1\x1b[1;3Ha"},
        {"U+FFFD drawn wide takes two columns", kWide, blank, [](Buffer& b) { b.set_stringn(0, 0, "A\u200BB", 9, {}); },
         "\x1b[1;1HA  \x1b[1;2H\uFFFD\x1b[1;4HB"},
    };
    for (const auto& c : cases) {
        Surface s(-1);
        // Set before the first begin_frame, since the width decides how set_stringn lays text out
        // and not just which bytes are sent. In the wide profile the plus-minus sign takes two
        // columns.
        s.set_profile(c.profile);
        c.first(s.begin_frame(Size{12, 1}));
        s.finish_frame();
        c.second(s.begin_frame(Size{12, 1}));
        EXPECT_EQ(s.finish_frame(), wrap(c.changes)) << c.name;
    }
}

TEST(Buffer, EmojiSequencesTakeTwoColumns) {
    Buffer b(Rect{0, 0, 6, 1});
    // The return value counts columns, not characters: two for the heart and one for X.
    EXPECT_EQ(b.set_stringn(0, 0, "\u2764\uFE0FX", 9, Style{}), 3);
    EXPECT_EQ(b.at(0, 0).symbol, "\u2764\uFE0F");
    // An empty symbol marks the second column of a wide grapheme, as opposed to a space, which is
    // a blank cell.
    EXPECT_EQ(b.at(1, 0).symbol, "");
    EXPECT_EQ(b.at(2, 0).symbol, "X");
    EXPECT_EQ(display_width("\u2764\uFE0FX"), 3u);
    // Two regional indicators pair up as one flag of two columns; the third has no partner and
    // counts as one.
    EXPECT_EQ(display_width("\U0001F1FA\U0001F1F8\U0001F1E9"), 3u);  // a flag and a lone indicator
    EXPECT_EQ(display_width("a\U0001F3FD"), 3u);                     // a modifier after a letter stands alone
    // No room for the second column: the grapheme is left out whole, never cut.
    Buffer one(Rect{0, 0, 1, 1});
    EXPECT_EQ(one.set_stringn(0, 0, "\u2764\uFE0F", 9, Style{}), 0);
    // The cell keeps its blank, so the caller can tell from the returned 0 that nothing was drawn.
    EXPECT_EQ(one.at(0, 0).symbol, " ");
}

TEST(DiffBytes, ColoursForTheTerminalsBackgroundAndDepth) {
    auto row = [](Buffer& b) {
        b.set_stringn(0, 0, "ab", 9, fg(colors::kWhite).with_bg(Color::rgb(20, 20, 28)));
        b.set_stringn(2, 0, "c", 9, fg(colors::kBlack).with_bg(colors::kWhite));
    };
    // Theming happens while the bytes are made, so one buffer gives a different text per profile.
    // On a light background white turns into the default colour, and only the background is set
    // for ab. With 16 colours it is the reverse: the stripe is dropped and only the text colour is
    // set.
    const std::vector<std::pair<TerminalProfile, std::string>> cases = {
        {TerminalProfile{}, "\x1b[1;1H\x1b[38;5;15;48;2;20;20;28mab\x1b[38;5;0;48;5;15mc\x1b[0m"},
        {TerminalProfile{Background::Light, ColorDepth::TrueColor, AmbiguousWidth::Narrow, Rgb{255, 255, 255}},
         "\x1b[1;1H\x1b[48;2;239;239;239mab\x1b[38;5;231;48;5;16mc\x1b[0m"},
        {TerminalProfile{Background::Unknown, ColorDepth::TrueColor, AmbiguousWidth::Narrow},
         "\x1b[1;1H\x1b[38;5;231;48;2;20;20;28mab\x1b[38;5;16;48;5;231mc\x1b[0m"},
        {TerminalProfile{Background::Dark, ColorDepth::Palette256, AmbiguousWidth::Narrow},
         "\x1b[1;1H\x1b[38;5;15;48;5;233mab\x1b[38;5;0;48;5;15mc\x1b[0m"},
        {TerminalProfile{Background::Dark, ColorDepth::Ansi16, AmbiguousWidth::Narrow},
         "\x1b[1;1H\x1b[38;5;15mab\x1b[38;5;0;48;5;15mc\x1b[0m"},
    };
    for (const auto& [profile, want] : cases) {
        Buffer next(Rect{0, 0, 3, 1});
        row(next);
        // Compared with a blank buffer of the same area, so all three cells count as changed.
        EXPECT_EQ(diff_bytes(Buffer(next.area()), next, profile), want)
            << int(profile.background) << "/" << int(profile.depth);
    }
}

}  // namespace
}  // namespace vornel::term
