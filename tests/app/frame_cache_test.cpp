// A frame that is not drawn again because App and the size did not change must be
// exactly the frame a full recomputation draws: random markets, random messages,
// connection changes, keys, resizes and idle ticks, and after each step the screen the
// surface keeps compared cell by cell with a frame drawn afresh.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "app/frame.hpp"
#include "app/keys.hpp"
#include "state/apply.hpp"

namespace vornel {
namespace {

using term::char_key;
using term::code_key;
using term::KeyCode;

// Twenty symbols are few enough that updates often hit a row already there.
std::string symbol(std::mt19937& rng) {
    static const char* const pool[] = {"AAPL", "AMD", "AB", "A",   "ABCDEFGHIJ", "ABCDEFGHIK", "PLUG", "PL",  "ZZ", "MSFT",
                                       "NVDA", "X",   "Q",  "QQQ", "SPY",        "TSLA",       "GME",  "AMC", "BB", "NOK"};
    return pool[rng() % std::size(pool)];
}

SymbolRow random_row(std::mt19937& rng) {
    SymbolRow row{.sym = symbol(rng)};
    if (rng() % 3) row.name = rng() % 2 ? "Plug Power" : "Apple Straße";
    row.last = static_cast<double>(rng() % 5) * 0.75 - 0.75;  // some not priced
    // The cast to int comes before the subtraction, since the generator's numbers are unsigned and
    // 0 - 4 would wrap; the result runs from -5.0 to 5.0 in steps of 1.25.
    if (rng() % 4) row.chg = static_cast<double>(static_cast<int>(rng() % 9) - 4) * 1.25;
    row.vol = static_cast<std::int64_t>(rng() % 4) * 1500;  // many ties
    if (rng() % 3) row.rvol = static_cast<double>(rng() % 30) / 10.0;
    if (rng() % 4) row.gap = static_cast<double>(static_cast<int>(rng() % 7) - 3);
    row.hod = row.last + 1.0;
    row.hodc = rng() % 3;
    row.dvol = static_cast<double>(rng() % 4) * 2500.0;
    if (rng() % 4) row.sector = rng() % 2 ? "Technology" : "Health Care Providers";
    row.tc = static_cast<std::int64_t>(rng() % 5);
    row.vpm = static_cast<std::int64_t>(rng() % 3);
    return row;
}

// The count runs from 0 to most inclusive, so empty lists occur too, and one list can name a
// symbol twice.
std::vector<SymbolRow> random_rows(std::mt19937& rng, std::size_t most) {
    std::vector<SymbolRow> rows(rng() % (most + 1));
    for (SymbolRow& row : rows) row = random_row(rng);
    return rows;
}

// Neither "q" nor Control+c is in the list, because the test below asserts that no key quits.
term::KeyEvent random_key(std::mt19937& rng) {
    static const term::KeyEvent keys[] = {
        char_key(U'1'),
        char_key(U'2'),
        char_key(U'3'),
        char_key(U'4'),
        char_key(U'6'),
        char_key(U'8'),
        char_key(U'9'),
        char_key(U'j'),
        char_key(U'k'),
        char_key(U'/'),
        char_key(U'p'),
        char_key(U'A'),
        char_key(U'ß'),
        code_key(KeyCode::Up),
        code_key(KeyCode::Down),
        code_key(KeyCode::PageUp),
        code_key(KeyCode::PageDown),
        code_key(KeyCode::Backspace),
        code_key(KeyCode::Enter),
        code_key(KeyCode::Esc),
        code_key(KeyCode::Left),
        code_key(KeyCode::F),
    };
    return keys[rng() % std::size(keys)];
}

// ASSERT leaves only this helper, so the caller checks HasFatalFailure. The areas are compared
// first, which makes each index of the fresh frame valid for the shown one.
void expect_same_screen(const term::Buffer& shown, const term::Buffer& fresh, int step) {
    ASSERT_EQ(shown.area(), fresh.area()) << "step " << step;
    for (std::uint16_t y = 0; y < fresh.area().height; ++y)
        for (std::uint16_t x = 0; x < fresh.area().width; ++x)
            ASSERT_EQ(shown.at(x, y), fresh.at(x, y)) << "step " << step << " cell " << x << "," << y << "\n"
                                                      << fresh.lines()[y];
}

class FrameCache : public ::testing::TestWithParam<unsigned> {};

// The seed fixes the random steps, so a failure in one run can be repeated and the step number in
// the message points to the same change.
TEST_P(FrameCache, FrameKeptWhileNothingChangedEqualsAFreshOne) {
    std::mt19937 rng(GetParam());
    SharedApp shared(1 + rng() % 12);
    // The bytes for the terminal are thrown away; the comparison reads the cells the surface holds
    // in memory.
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(null_fd, 0);
    term::Surface surface(null_fd);
    ShownFrame shown;
    term::Size size{90, 30};
    int drawn = 0, kept = 0;

    for (int step = 0; step < 400; ++step) {
        switch (rng() % 10) {
            case 0: apply_message(shared, Snapshot{random_rows(rng, 25)}); break;
            case 1:
            case 2: apply_message(shared, Update{random_rows(rng, 4)}); break;
            case 3: {
                std::vector<AhRow> ah;
                for (const SymbolRow& row : random_rows(rng, 5))
                    ah.push_back(AhRow{.sym = row.sym, .name = row.name, .last = 2, .prev = 1, .chg = 100});
                apply_message(shared, AfterHoursGainers{ah});
                break;
            }
            case 4: set_connected(shared, rng() % 2 == 0); break;
            case 5: {
                // The sizes include a screen too low for any table row, one of five by three cells
                // and one with no cells; the chosen size stays until this case comes up again.
                static const term::Size sizes[] = {{90, 30}, {120, 40}, {40, 12}, {90, 11}, {5, 3}, {0, 0}};
                size = sizes[rng() % std::size(sizes)];
                break;
            }
            case 6:
            case 7: {
                // handle_key is given the bare App, so the lock is taken here, and it ends with
                // this block, before the frame is drawn from the same SharedApp.
                std::lock_guard lock(shared.mutex);
                const bool quit = handle_key(random_key(rng), shared.app, 1 + rng() % 20);
                ASSERT_FALSE(quit);
                break;
            }
            default: break;  // a tick of the clock: nothing changes
        }
        // True means a new frame was drawn and has to be finished; false means the surface keeps
        // the earlier one, which must still equal a fresh one below.
        if (draw_changed_frame(shared, surface, size, shown)) {
            surface.finish_frame();
            ++drawn;
        } else {
            ++kept;
        }
        term::Buffer fresh(term::Rect{0, 0, size.cols, size.rows});
        draw_frame(shared, fresh);
        expect_same_screen(surface.shown(), fresh, step);
        // Without the break a single mismatch could be reported again at each later step; leaving
        // the loop still reaches the close.
        if (::testing::Test::HasFatalFailure()) break;
    }
    ::close(null_fd);
    // Both ways were taken many times.
    EXPECT_GT(drawn, 50);
    // Redrawing at each step would pass every comparison, so only this count shows that frames
    // were really kept.
    EXPECT_GT(kept, 50);
}

INSTANTIATE_TEST_SUITE_P(Seeds, FrameCache, ::testing::Values(1u, 2u, 3u, 17u, 2024u, 77777u),
                         [](const ::testing::TestParamInfo<unsigned>& seed) {
                             return "seed_" + std::to_string(seed.param);
                         });

// Keys that change nothing leave the generation alone, so they cost no frame; keys
// that change the view move it on.
TEST(FrameCache, OnlyKeysThatChangeTheViewCountAsChanges) {
    // One App goes through the cases in order, each starting from the state the one before left:
    // "x" is typed into the line that "/" opened, the first Backspace removes it and the second
    // finds nothing to remove.
    App app = App::create(50);
    struct Case {
        const char* what;
        term::KeyEvent key;
        bool changes;
    };
    const Case cases[] = {
        {"Up at the top", code_key(KeyCode::Up), false},
        {"a key with no command", code_key(KeyCode::Left), false},
        {"the view already shown", char_key(U'1'), false},
        {"another view", char_key(U'3'), true},
        {"search line opened", char_key(U'/'), true},
        {"a character typed", char_key(U'x'), true},
        {"Backspace", code_key(KeyCode::Backspace), true},
        {"Backspace on an empty line", code_key(KeyCode::Backspace), false},
        {"Enter", code_key(KeyCode::Enter), true},
    };
    for (const Case& c : cases) {
        const std::uint64_t before = app.generation;
        handle_key(c.key, app, 10);
        EXPECT_EQ(app.generation != before, c.changes) << c.what;
    }
}

}  // namespace
}  // namespace vornel
