/*
 * Checks how text is split into graphemes, how many columns each takes and where a text may be
 * cut. One table feeds most of it: shown() runs a GraphemeReader to its end and collects (text,
 * width) pairs, which are compared for narrow and for wide ambiguous characters, and display_width
 * must agree with the sum of the narrow widths. Separate tests cover two readers in use at once, a
 * very long run of marks, and cut_at_grapheme, whose limit counts bytes and not columns.
 */
#include "term/graphemes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace vornel::term {
namespace {

const std::string R = "\xEF\xBF\xBD";   // U+FFFD
const std::string kAcute = "\xCC\x81";  // U+0301, a combining mark

using Cells = std::vector<std::pair<std::string, int>>;  // (text, columns) of each grapheme shown

// The same g is refilled on each round, so its text is copied into a string of its own before the
// next call. The result can hold characters the input lacks, such as U+FFFD or the space put under
// a lone accent.
Cells shown(std::string_view text, AmbiguousAs ambiguous = AmbiguousAs::Narrow) {
    Cells out;
    GraphemeReader reader(text, ambiguous);
    ShownGrapheme g;
    while (reader.next(g)) out.emplace_back(g.text, g.width);
    return out;
}

std::string repeat(const std::string& piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
}

// One text and the graphemes expected from it in both modes. A row that leaves the wide list empty
// and holds no U+FFFD demands equal widths in both, as the row with the frame character does.
struct ReaderCase {
    const char* name;
    std::string text;
    Cells narrow;  // ambiguous characters one column
    Cells wide;    // ambiguous characters two columns; empty: as `narrow` with U+FFFD two columns
};

// U+FFFD is itself ambiguous: two columns where ambiguous characters are.
Cells with_wide_replacements(Cells cells) {
    // Works on a by-value copy, so the row's narrow list stays intact for the width sum taken
    // later.
    for (auto& [text, width] : cells)
        if (text == R) width = 2;
    return cells;
}

// What the screen shows of feed texts: nothing dropped unseen (every code point a terminal
// would not draw as itself is a U+FFFD of its own), emoji sequences one two-column grapheme,
// ambiguous characters as the terminal draws them.
TEST(GraphemeReader, ShowsEveryTextAsTheScreenDrawsIt) {
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466";  // 25 bytes
    const std::string scotland = "\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F";
    // The NUL row passes a length of 5 because a plain literal would end at the NUL. The invalid
    // bytes are split from "b" as the hex escape would otherwise swallow that letter. In the long
    // family row, 25 bytes plus a joiner (3) and an emoji (4) make 32 and still fit one cell; a
    // further pair would make 39, so its joiner shows as U+FFFD and its emoji stands alone.
    const std::vector<ReaderCase> cases = {
        {"ASCII", "AAPL", {{"A", 1}, {"A", 1}, {"P", 1}, {"L", 1}}, {}},
        {"zero width space", "AAPL\u200B", {{"A", 1}, {"A", 1}, {"P", 1}, {"L", 1}, {R, 1}}, {}},
        {"NUL", std::string("AAPL\0", 5), {{"A", 1}, {"A", 1}, {"P", 1}, {"L", 1}, {R, 1}}, {}},
        {"right-to-left override", "\u202ELPAA", {{R, 1}, {"L", 1}, {"P", 1}, {"A", 1}, {"A", 1}}, {}},
        {"soft hyphens between letters", "S\u00ADH\u00ADY", {{"S", 1}, {R, 1}, {"H", 1}, {R, 1}, {"Y", 1}}, {}},
        {"Arabic number sign before a letter", "\u0600A", {{R, 1}, {"A", 1}}, {}},
        {"line and paragraph separators", "A\u2028B\u2029", {{"A", 1}, {R, 1}, {"B", 1}, {R, 1}}, {}},
        {"noncharacters", "A\uFFFF\uFDD0", {{"A", 1}, {R, 1}, {R, 1}}, {}},
        {"unassigned code point", "A\u0378", {{"A", 1}, {R, 1}}, {}},
        {"controls, C1 and CR LF", "a\x1b\xc2\x9b\r\nb", {{"a", 1}, {R, 1}, {R, 1}, {R, 1}, {R, 1}, {"b", 1}}, {}},
        {"invalid bytes, one each",
         "a\xff\xe2\x82"
         "b",
         {{"a", 1}, {R, 1}, {R, 1}, {R, 1}, {"b", 1}},
         {}},
        {"emoji newer than many terminals", "\U0001FAE8X", {{"\U0001FAE8", 2}, {"X", 1}}, {}},
        {"flag", "\U0001F1EF\U0001F1F5X", {{"\U0001F1EF\U0001F1F5", 2}, {"X", 1}}, {}},
        {"half a flag", "Flags\U0001F1EF", {{"F", 1}, {"l", 1}, {"a", 1}, {"g", 1}, {"s", 1}, {R, 1}}, {}},
        {"a flag and a lone indicator", "\U0001F1FA\U0001F1F8\U0001F1E9", {{"\U0001F1FA\U0001F1F8", 2}, {R, 1}}, {}},
        {"keycap", "1\uFE0F\u20E3KEY", {{"1\uFE0F\u20E3", 2}, {"K", 1}, {"E", 1}, {"Y", 1}}, {}},
        {"emoji presentation selector", "\u2764\uFE0FX", {{"\u2764\uFE0F", 2}, {"X", 1}}, {}},
        {"text presentation selector", "\u2764\uFE0EX", {{"\u2764\uFE0E", 1}, {"X", 1}}, {}},
        {"selector after a letter", "a\uFE0F", {{"a", 1}, {R, 1}}, {}},
        {"ZWJ sequence",
         "\U0001F468\u200D\U0001F4BBDEV",
         {{"\U0001F468\u200D\U0001F4BB", 2}, {"D", 1}, {"E", 1}, {"V", 1}},
         {}},
        {"family of four", family + "A", {{family, 2}, {"A", 1}}, {}},
        {"a family too long for a cell: the joiner left out shows",
         family + "\u200D\U0001F466\u200D\U0001F466",
         {{family + "\u200D\U0001F466", 2}, {R, 1}, {"\U0001F466", 2}},
         {}},
        {"joiner between letters", "a\u200Db", {{"a", 1}, {R, 1}, {"b", 1}}, {}},
        {"joiner after an emoji with nothing to join", "\U0001F468\u200D", {{"\U0001F468", 2}, {R, 1}}, {}},
        {"skin tone", "\U0001F44D\U0001F3FDa", {{"\U0001F44D\U0001F3FD", 2}, {"a", 1}}, {}},
        {"skin tone after a letter stands alone", "a\U0001F3FD", {{"a", 1}, {"\U0001F3FD", 2}}, {}},
        {"tag sequence", scotland, {{scotland, 2}}, {}},
        {"accent on its letter", "e" + kAcute + "x", {{"e" + kAcute, 1}, {"x", 1}}, {}},
        {"accent with no letter sits on a space", kAcute + "x", {{" " + kAcute, 1}, {"x", 1}}, {}},
        {"marks beyond four leave one U+FFFD",
         "e" + repeat(kAcute, 40) + "x",
         {{"e" + repeat(kAcute, 4), 1}, {R, 1}, {"x", 1}},
         {}},
        {"bidirectional mark between a letter and its accent",
         "e\u200F" + kAcute,
         {{"e", 1}, {R, 1}, {" " + kAcute, 1}},
         {}},
        {"CJK", "\u682A\u5F0F", {{"\u682A", 2}, {"\u5F0F", 2}}, {}},
        {"Hangul jamo make one syllable", "\u1100\u1161\u11A8", {{"\u1100\u1161\u11A8", 2}}, {}},
        {"a Hangul final with no syllable to end", "a\u11A8", {{"a", 1}, {R, 1}}, {}},
        {"spacing vowel sign joins its consonant", "\u0937\u093F", {{"\u0937\u093F", 2}}, {}},
        {"Hebrew letters and points",
         "\u05E9\u05C1\u05BC"
         "A",
         {{"\u05E9\u05C1\u05BC", 1}, {"A", 1}},
         {}},
        {"ambiguous characters",
         "\u03B1\u03A9\u00B1",
         {{"\u03B1", 1}, {"\u03A9", 1}, {"\u00B1", 1}},
         {{"\u03B1", 2}, {"\u03A9", 2}, {"\u00B1", 2}}},
        {"circled digits",
         "\u2460\u2461X",
         {{"\u2460", 1}, {"\u2461", 1}, {"X", 1}},
         {{"\u2460", 2}, {"\u2461", 2}, {"X", 1}}},
        {"frame and marks with ASCII stand-ins stay narrow",
         "\u2500\u25CF\u00B7",
         {{"\u2500", 1}, {"\u25CF", 1}, {"\u00B7", 1}},
         {}},
        {"a real U+FFFD", R, {{R, 1}}, {{R, 2}}},
        {"empty", "", {}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shown(c.text), c.narrow) << c.name;
        EXPECT_EQ(shown(c.text, AmbiguousAs::Wide), c.wide.empty() ? with_wide_replacements(c.narrow) : c.wide)
            << c.name << " (ambiguous wide)";
        // display_width is called without a mode and has to match the narrow widths: the flag row
        // gives 2 + 1 = 3.
        std::size_t columns = 0;
        for (const auto& [text, width] : c.narrow) columns += static_cast<std::size_t>(width);
        EXPECT_EQ(display_width(c.text), columns) << c.name;
    }
}

// Measuring another text inside the loop must not move the outer reader. The inner text is 2 + 2 +
// 1 = 5 columns: two CJK characters and a narrow alpha.
TEST(GraphemeReader, ReadersNestedOnOneThreadKeepTheirOwnPlace) {
    GraphemeReader outer("\u03B1\u03B2\u03B3", AmbiguousAs::Narrow);
    ShownGrapheme g;
    std::string seen;
    while (outer.next(g)) {
        seen += g.text;
        EXPECT_EQ(display_width("\u4F60\u597D\u03B1"), 5u);  // a second reader in between
    }
    EXPECT_EQ(seen, "\u03B1\u03B2\u03B3");
}

TEST(GraphemeReader, HugeRunsOfMarksStayOneCellAndOneReplacement) {
    // 400,002 bytes: the e keeps four marks, and the other 199,996 collapse into a single U+FFFD
    // instead of one each.
    const std::string text = "e" + repeat(kAcute, 200000) + "x";
    EXPECT_EQ(shown(text), (Cells{{"e" + repeat(kAcute, 4), 1}, {R, 1}, {"x", 1}}));
}

TEST(CutAtGrapheme, NeverSplitsAGrapheme) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t max;
        std::string want;
    };
    // "Flags" plus a flag is 5 + 8 = 13 bytes, so a limit of 12 drops the whole flag. In the
    // accent row the e would end exactly at byte 12, but its two-byte accent does not fit, so both
    // go and 11 letters are left. The ZWJ sequence takes 4 + 3 + 4 = 11 bytes: a limit of 10 gives
    // an empty result, 12 leaves room for the D.
    const std::vector<Case> cases = {
        {"short enough", "Energy", 12, "Energy"},
        {"ASCII", "ABCDEFGHIJKLMNOP", 12, "ABCDEFGHIJKL"},
        {"a flag cut in half backs off to before it", "Flags\U0001F1EF\U0001F1F5", 12, "Flags"},
        {"a whole flag is kept", "Flags\U0001F1EF\U0001F1F5", 13, "Flags\U0001F1EF\U0001F1F5"},
        {"a keycap", "Technology1\uFE0F\u20E3", 12, "Technology"},
        {"an accent is kept with its letter", "ABCDEFGHIJKe" + kAcute, 12, "ABCDEFGHIJK"},
        {"a ZWJ sequence", "\U0001F468\u200D\U0001F4BBDEV", 10, ""},
        {"a ZWJ sequence whole", "\U0001F468\u200D\U0001F4BBDEV", 12,
         "\U0001F468\u200D\U0001F4BB"
         "D"},
        {"a three-byte character", "ABCDEFGHIJ\u20AC", 12, "ABCDEFGHIJ"},
        {"nothing fits", "\u00E9", 1, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(std::string(cut_at_grapheme(c.text, c.max)), c.want) << c.name;
}

}  // namespace
}  // namespace vornel::term
