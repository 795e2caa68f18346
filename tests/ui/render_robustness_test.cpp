// Feed-controlled texts and numbers of any shape, in areas of any size: the screen draws
// without fault and never outside the area it was given.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "rows_fixture.hpp"
#include "screen_check.hpp"
#include "term/graphemes.hpp"
#include "ui/summary.hpp"
#include "ui/table.hpp"

namespace vornel {
namespace {

// One engine feeds every draw, so the data depends on the order of the calls: an extra draw
// anywhere shifts everything after it. The fixed seed replays the same rounds in the same build,
// which lets the round number in a failure message lead back to its case.
class Random {
public:
    explicit Random(unsigned seed) : engine_(seed) {}
    // Gives 0 to n - 1. n must not be 0, since the remainder would then be undefined.
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(engine_() % n); }

    // Bytes of every kind: ASCII, controls, wide and combining characters, bidirectional
    // formatting characters (marks, embeddings, overrides, isolates), invalid UTF-8.
    std::string text() {
        // Pieces are joined without regard for character borders, so neighbours can combine:
        // "\xe2\x82" followed by "\x80" makes one complete three-byte sequence. NUL is built with
        // a length because a plain literal would end before it and add an empty piece.
        static const std::vector<std::string> pieces{
            "A", "Z", "株", "式", "😀", "é", "\xcc\x81", "\xcc\x81\xcc\x81\xcc\x81", "\x1b", "\n", "\t", "\xff", "\xe2\x82",
            "\x80", "€", " ", "\xef\xbb\xbf", "\x7f", "\xd7\xa9", "\xe2\x80\x8e", "\xe2\x80\x8f", "\xd8\x9c", "\xe2\x80\xaa",
            "\xe2\x80\xae", "\xe2\x80\xac", "\xe2\x81\xa6", "\xe2\x81\xa8", "\xe2\x81\xa9",
            // Soft hyphen, Arabic number sign, line separator, noncharacter,
            // zero width space and NUL: shown as U+FFFD.
            "\u00AD", "\u0600", "\u2028", "\uFFFF", "\u200B", std::string(1, '\0'),
            // Emoji parts in any order: halves of flags, joiners,
            // selectors, modifiers, keycaps.
            "\U0001FAE8", "\U0001F1EF", "\U0001F1F5", "1\uFE0F\u20E3", "\u200D", "\uFE0F", "\U0001F468", "\U0001F4BB",
            "\U0001F3FD", "\U000E0067",
            // Ambiguous characters.
            "\u03B1", "\u2460", "\u00B1"};
        std::string out;
        // The length is drawn once, before the loop: 0 to 13 pieces, so an empty text is possible.
        for (std::size_t i = 0, n = below(14); i < n; ++i) out += pieces[below(pieces.size())];
        return out;
    }
    double number() {
        static const std::vector<double> special{0.0,
                                                 -0.0,
                                                 std::numeric_limits<double>::quiet_NaN(),
                                                 std::numeric_limits<double>::infinity(),
                                                 -std::numeric_limits<double>::infinity(),
                                                 std::numeric_limits<double>::max(),
                                                 -std::numeric_limits<double>::max(),
                                                 std::numeric_limits<double>::denorm_min(),
                                                 999'999.5,
                                                 1e300};
        // About a third of the numbers come from the list of extremes, far more often than a plain
        // random draw would reach them.
        if (below(3) == 0) return special[below(special.size())];
        // The cast to double comes before the subtraction, as an unsigned remainder below
        // 1,000,000 would wrap instead of going negative. The results run from -1,000,000
        // (remainder 0, divisor 1) to 999,999.
        return (static_cast<double>(engine_() % 2'000'000) - 1'000'000.0) / static_cast<double>(1 + below(1000));
    }
    // An engaged optional can still hold NaN or an infinity, so a missing value and an unusable
    // one are both covered.
    std::optional<double> maybe_number() { return below(4) == 0 ? std::nullopt : std::optional<double>(number()); }
    std::int64_t integer() {
        if (below(5) == 0)
            return below(2) ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
        // Signed before the subtraction, for the range -1,000 to 99,998,999; a remainder of 0
        // gives -1,000.
        return static_cast<std::int64_t>(engine_() % 100'000'000) - 1'000;
    }

private:
    std::mt19937_64 engine_;
};

// The generator is taken by reference so that each round goes on from where the last one stopped;
// a copy would repeat the same app.
App random_app(Random& r) {
    // The argument is 0 a quarter of the time and otherwise 1 to 60, while the loop below stores
    // up to 79 rows, so there can be more rows than this number.
    App app = App::create(r.below(4) == 0 ? 0 : 1 + r.below(60));
    for (std::size_t i = 0, n = r.below(80); i < n; ++i) {
        SymbolRow row = testing::symbol_row(r.text(), r.number());
        row.name = r.text();
        row.chg = r.maybe_number();
        row.vol = r.integer();
        row.rvol = r.maybe_number();
        row.gap = r.maybe_number();
        // Replaces the value that symbol_row copied from the price, so hod can lie below the last
        // price or be NaN.
        row.hod = r.number();
        // The second draw happens only if the first is not 0: a third of the rows get 0, two in
        // fifteen the largest 32-bit value, the rest 0 to 99.
        row.hodc = static_cast<std::uint32_t>(r.below(3) == 0 ? 0 : r.below(5) == 0 ? 4294967295u : r.below(100));
        row.dvol = r.number();
        if (r.below(3) != 0) row.sector = r.text();
        row.vpm = r.integer();
        testing::add_row(app, row);
    }
    // Braces evaluate their initialisers from left to right, which fixes the order of the draws
    // within a row.
    for (std::size_t i = 0, n = r.below(20); i < n; ++i)
        app.ah_rows.push_back(AhRow{r.text(), r.text(), r.number(), r.number(), r.number(), r.integer(), r.number()});
    app.tab = r.below(9);
    // With the largest size_t, adding even 1 to the scroll wraps to 0, so arithmetic on it is
    // tried at its limit.
    app.scroll = r.below(4) == 0 ? std::numeric_limits<std::size_t>::max() : r.below(100);
    app.search_mode = r.below(2) == 0;
    // Drawn apart from search_mode, so a query can be present while the mode is off, and the mode
    // on with no query.
    app.search_query = r.below(3) == 0 ? r.text() : "";
    app.connected = r.below(2) == 0;
    return app;
}

TEST(RenderRobustness, AnyRowsAnyAreaStayInsideTheArea) {
    Random r(20240611);
    for (int round = 0; round < 150; ++round) {
        const App app = random_app(r);
        const term::Rect frame_area{0, 0, 60, 24};
        // The area stays within the frame: at most 9 + 51 = 60 columns and 9 + 14 = 23 rows. Width
        // and height can be 0.
        const term::Rect area{static_cast<std::uint16_t>(r.below(10)), static_cast<std::uint16_t>(r.below(10)),
                              static_cast<std::uint16_t>(r.below(52)), static_cast<std::uint16_t>(r.below(15))};
        for (int which = 0; which < 2; ++which) {
            // A new buffer for each panel, so that cells drawn by the summary cannot be blamed on
            // the table.
            term::Buffer buf(frame_area);
            if (which == 0) render_summary(app, buf, area);
            else render_table(app, buf, area);
            for (std::uint16_t y = 0; y < frame_area.height; ++y) {
                std::string row;
                for (std::uint16_t x = 0; x < frame_area.width; ++x) {
                    const bool inside = x >= area.x && x < area.right() && y >= area.y && y < area.bottom();
                    const term::Cell& cell = buf.at(x, y);
                    if (!inside) {
                        // An untouched cell holds one space. A wide character spilling over the
                        // right edge leaves an empty symbol in the next cell, which fails here
                        // too.
                        ASSERT_EQ(cell.symbol, " ") << "round " << round << " drew outside at " << x << "," << y;
                        ASSERT_EQ(testing::look_of(cell), testing::plain()) << "round " << round;
                    }
                    // Nothing that reaches the terminal is a control or bidirectional formatting
                    // character, no cell piles up more zero-width characters than the cap, and
                    // every cell is one grapheme as the screen shows it, read back the same.
                    std::size_t marks = 0;
                    for (std::size_t pos = 0; pos < cell.symbol.size();) {
                        const char32_t c = term::next_code_point(cell.symbol, pos);
                        ASSERT_FALSE(term::is_control(c)) << "round " << round;
                        ASSERT_FALSE(term::is_bidi_control(c)) << "round " << round << " at " << x << "," << y;
                        // Zero-width code points that do not draw as themselves are not counted as
                        // marks.
                        if (term::char_width(c) == 0 && term::draws_as_itself(c)) ++marks;
                    }
                    ASSERT_LE(marks, term::Buffer::kMaxMarksPerCell) << "round " << round << " at " << x << "," << y;
                    ASSERT_LE(cell.symbol.size(), term::kMaxGraphemeBytes) << "round " << round;
                    // The second cell of a wide character is empty and has no grapheme to read.
                    if (!cell.symbol.empty()) {
                        term::GraphemeReader reader(cell.symbol);
                        term::ShownGrapheme first;
                        term::ShownGrapheme second;
                        ASSERT_TRUE(reader.next(first));
                        // Equal text means that reading the symbol again replaces nothing: what is
                        // stored is already in its shown form.
                        ASSERT_EQ(first.text, cell.symbol) << "round " << round << " at " << x << "," << y;
                        ASSERT_FALSE(reader.next(second)) << "round " << round << " at " << x << "," << y;
                    }
                    // A wide character adds two columns here and its empty cell none, so a half
                    // left behind changes the sum checked below.
                    row += cell.symbol;
                }
                // Wide characters are whole: the row takes exactly the frame's width.
                ASSERT_EQ(term::display_width(row), frame_area.width) << "round " << round << " row " << y;
            }
        }
    }
}

}  // namespace
}  // namespace vornel
