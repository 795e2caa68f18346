/*
 * Sends keys to handle_key and compares the view state before and after. The tables of KeyCase go
 * through run_cases, which builds an App for each run, puts the starting state into it, sends one
 * key and checks the state and the quit result. Other tests keep one App across several keys, so
 * each key starts from what the one before left and the order of the calls matters. The last test
 * takes raw bytes through an InputDecoder first, which ties the keys to what a terminal sends.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "app/keys.hpp"
#include "state/views.hpp"
#include "term/input_decoder.hpp"

namespace vornel {
namespace {

using term::char_key;
using term::code_key;
using term::KeyCode;
using term::KeyEvent;

// At this value a step forward by addition would wrap: kMax + 1 is 0, while Down from kMax with 20
// rows and a page of 10 must end at 10.
constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();

// The view state a key can change.
struct ViewState {
    // The defaults are the first view, at the top, without a search, so a case names only the
    // fields that differ, as in {.scroll = 5}.
    std::size_t tab = 0;
    std::size_t scroll = 0;
    std::string query;
    bool search_mode = false;
    // All four fields are compared, so a key that changes one it should leave alone fails its case
    // as well.
    friend bool operator==(const ViewState&, const ViewState&) = default;
};

// gtest prints a state with this operator when a comparison fails; without it the message would
// show raw bytes.
std::ostream& operator<<(std::ostream& out, const ViewState& s) {
    return out << "{tab " << s.tab << ", scroll " << s.scroll << ", query '" << s.query << "', search " << s.search_mode
               << "}";
}

// An App whose view 0 ("1:Volume") holds `total` rows and whose after-hours
// view holds `ah_total` rows.
App app_with_rows(std::size_t total, std::size_t ah_total = 0) {
    App app = App::create(kMax);
    for (std::size_t i = 0; i < total; ++i) {
        const std::string sym = "S" + std::to_string(i);
        app.rows_by_symbol.store(SymbolRow{.sym = sym, .last = 1.0});
    }
    for (std::size_t i = 0; i < ah_total; ++i) app.ah_rows.push_back({.sym = "AH" + std::to_string(i)});
    return app;
}

// The fields are written directly, past the bounds the keys keep, so a case can start from a
// scroll of 30 in a view of 20 rows.
void set_state(App& app, const ViewState& s) {
    app.tab = s.tab;
    app.scroll = s.scroll;
    app.search_query = s.query;
    app.search_mode = s.search_mode;
}

// The values are matched by position, so their order must follow the declaration in ViewState. A
// field added there belongs here, in set_state and in the printing too.
ViewState state_of(const App& app) { return {app.tab, app.scroll, app.search_query, app.search_mode}; }

struct KeyCase {
    const char* what;
    KeyEvent key;
    ViewState before;
    std::size_t total;  // rows of view 0
    // The largest scroll Down and Page Down allow is total - page_size, or 0 if the page is
    // larger.
    std::size_t page_size;
    ViewState after;
    bool quits;
};

// Each case runs three times, as written, then as Repeat and as Release, on a new App each time,
// so no run sees what an earlier one changed.
void run_cases(const std::vector<KeyCase>& cases) {
    for (const auto& c : cases) {
        App app = app_with_rows(c.total);
        set_state(app, c.before);
        EXPECT_EQ(handle_key(c.key, app, c.page_size), c.quits) << c.what;
        EXPECT_EQ(state_of(app), c.after) << c.what;
        EXPECT_EQ(app.rows_by_symbol.size(), c.total) << c.what;
        // The event kind is not looked at: a repeat or release acts alike.
        for (auto kind : {term::KeyKind::Repeat, term::KeyKind::Release}) {
            KeyEvent key = c.key;
            key.kind = kind;
            App again = app_with_rows(c.total);
            set_state(again, c.before);
            EXPECT_EQ(handle_key(key, again, c.page_size), c.quits) << c.what << " kind " << int(kind);
            EXPECT_EQ(state_of(again), c.after) << c.what << " kind " << int(kind);
        }
    }
}

// Moving down is limited and also corrects: with 20 rows and a page of 10, a scroll of 30 comes
// back to 10. Moving up only subtracts and stops at 0, so Up from 5 gives 4 and Page Up from 7
// gives 0, and Up from kMax gives kMax - 1 although the view has 50 rows.
TEST(NormalModeKeys, ScrollBoundedByTheRowsOfTheView) {
    const KeyEvent up = code_key(KeyCode::Up), down = code_key(KeyCode::Down);
    const KeyEvent page_up = code_key(KeyCode::PageUp), page_down = code_key(KeyCode::PageDown);
    run_cases({
        {"Up", up, {.scroll = 5}, 50, 10, {.scroll = 4}, false},
        {"k", char_key(U'k'), {.scroll = 5}, 50, 10, {.scroll = 4}, false},
        {"Up at 0", up, {.scroll = 0}, 50, 10, {.scroll = 0}, false},
        {"Up at max", up, {.scroll = kMax}, 50, 10, {.scroll = kMax - 1}, false},
        {"Down", down, {.scroll = 5}, 50, 10, {.scroll = 6}, false},
        {"j", char_key(U'j'), {.scroll = 5}, 50, 10, {.scroll = 6}, false},
        {"Control+j scrolls like j", char_key(U'j', term::kControl), {.scroll = 5}, 50, 10, {.scroll = 6}, false},
        {"Down at last", down, {.scroll = 40}, 50, 10, {.scroll = 40}, false},
        {"Down beyond last pulls back", down, {.scroll = 30}, 20, 10, {.scroll = 10}, false},
        {"Down from max pulls back", down, {.scroll = kMax}, 20, 10, {.scroll = 10}, false},
        {"Down with total below page", down, {.scroll = 3}, 5, 10, {.scroll = 0}, false},
        {"Down with total equal page", down, {.scroll = 0}, 10, 10, {.scroll = 0}, false},
        {"Down with no rows", down, {.scroll = 7}, 0, 10, {.scroll = 0}, false},
        {"Page Up", page_up, {.scroll = 25}, 50, 10, {.scroll = 15}, false},
        {"Page Up floors at 0", page_up, {.scroll = 7}, 50, 10, {.scroll = 0}, false},
        {"Page Up huge page", page_up, {.scroll = 7}, 50, kMax, {.scroll = 0}, false},
        {"Page Down", page_down, {.scroll = 5}, 50, 10, {.scroll = 15}, false},
        {"Page Down stops at last", page_down, {.scroll = 35}, 50, 10, {.scroll = 40}, false},
        {"Page Down beyond last pulls back", page_down, {.scroll = 30}, 20, 10, {.scroll = 10}, false},
        {"Page Down huge page", page_down, {.scroll = 5}, 50, kMax, {.scroll = 0}, false},
        {"Page Down from max", page_down, {.scroll = kMax}, 50, 10, {.scroll = 40}, false},
        // page_size 0: last is total.
        {"Page Up page 0", page_up, {.scroll = 7}, 50, 0, {.scroll = 7}, false},
        {"Page Down page 0", page_down, {.scroll = 7}, 50, 0, {.scroll = 7}, false},
        {"Page Down page 0 beyond", page_down, {.scroll = 60}, 50, 0, {.scroll = 50}, false},
        {"Down page 0", down, {.scroll = 49}, 50, 0, {.scroll = 50}, false},
        {"Down page 0 at total", down, {.scroll = 50}, 50, 0, {.scroll = 50}, false},
    });
}

// A digit picks the tab one below its number, so 2 gives tab 1, returns to the top and keeps the
// search text; 0 picks nothing. "q" quits with or without Control or Alt, while "c" needs Control,
// and "Q" or "C" do not quit.
TEST(NormalModeKeys, ViewsSearchAndQuit) {
    // Tab, scroll and text all differ from the defaults, so a key that should do nothing cannot
    // reset one unnoticed. The scroll of 12 also lies beyond the last position for 5 rows, and
    // such keys must not pull it back.
    const ViewState searched{.tab = 3, .scroll = 12, .query = "pl"};
    run_cases({
        {"1", char_key(U'1'), searched, 5, 10, {.tab = 0, .scroll = 0, .query = "pl"}, false},
        {"2 keeps search", char_key(U'2'), searched, 5, 10, {.tab = 1, .scroll = 0, .query = "pl"}, false},
        {"8", char_key(U'8'), {}, 5, 10, {.tab = 7}, false},
        {"9 after-hours", char_key(U'9'), {.scroll = 4}, 5, 10, {.tab = 8, .scroll = 0}, false},
        {"Alt+3", char_key(U'3', term::kAlt), {}, 5, 10, {.tab = 2}, false},
        {"0 nothing", char_key(U'0'), searched, 5, 10, searched, false},
        {"/ starts search",
         char_key(U'/'),
         searched,
         5,
         10,
         {.tab = 3, .scroll = 0, .query = "", .search_mode = true},
         false},
        {"Esc clears kept search", code_key(KeyCode::Esc), searched, 5, 10, {.tab = 3, .scroll = 0}, false},
        {"q", char_key(U'q'), searched, 5, 10, searched, true},
        {"Control+q", char_key(U'q', term::kControl), searched, 5, 10, searched, true},
        {"Alt+q", char_key(U'q', term::kAlt), searched, 5, 10, searched, true},
        {"Control+c", char_key(U'c', term::kControl), searched, 5, 10, searched, true},
        {"Control+Shift+c", char_key(U'c', term::kControl | term::kShift), searched, 5, 10, searched, true},
        {"c", char_key(U'c'), searched, 5, 10, searched, false},
        {"Alt+c", char_key(U'c', term::kAlt), searched, 5, 10, searched, false},
        {"Q", char_key(U'Q', term::kShift), searched, 5, 10, searched, false},
        {"J", char_key(U'J', term::kShift), searched, 5, 10, searched, false},
        {"K", char_key(U'K', term::kShift), searched, 5, 10, searched, false},
        {"C with Control", char_key(U'C', term::kControl), searched, 5, 10, searched, false},
        {"other char", char_key(U'x'), searched, 5, 10, searched, false},
        {"non-ASCII char", char_key(U'é'), searched, 5, 10, searched, false},
        {"Enter", code_key(KeyCode::Enter), searched, 5, 10, searched, false},
        {"Backspace", code_key(KeyCode::Backspace), searched, 5, 10, searched, false},
        {"Left", code_key(KeyCode::Left), searched, 5, 10, searched, false},
        {"Home", code_key(KeyCode::Home), searched, 5, 10, searched, false},
        {"Tab", code_key(KeyCode::Tab), searched, 5, 10, searched, false},
        {"F1", KeyEvent{KeyCode::F, 0, 1}, searched, 5, 10, searched, false},
    });
}

// While the search line is open, characters with a command in normal mode are text, and Control or
// Alt is ignored: Control+c adds "c" and does not quit. An edit returns the scroll to 0, as does
// Backspace on empty text; Enter keeps the scroll at 9; Esc empties the text and closes the line.
TEST(SearchModeKeys, EditTheSearchText) {
    const ViewState typing{.tab = 2, .scroll = 9, .query = "ab", .search_mode = true};
    auto typed = [](std::string query) {
        return ViewState{.tab = 2, .scroll = 0, .query = std::move(query), .search_mode = true};
    };
    run_cases({
        {"letter", char_key(U'x'), typing, 5, 10, typed("abx"), false},
        {"q types", char_key(U'q'), typing, 5, 10, typed("abq"), false},
        {"Control+c types c", char_key(U'c', term::kControl), typing, 5, 10, typed("abc"), false},
        {"Alt+j types j", char_key(U'j', term::kAlt), typing, 5, 10, typed("abj"), false},
        {"digit types", char_key(U'9'), typing, 5, 10, typed("ab9"), false},
        {"slash types", char_key(U'/'), typing, 5, 10, typed("ab/"), false},
        {"é 2 bytes", char_key(U'é'), typing, 5, 10, typed("ab\xc3\xa9"), false},
        {"€ 3 bytes", char_key(U'€'), typing, 5, 10, typed("ab\xe2\x82\xac"), false},
        {"emoji 4 bytes", char_key(U'\U0001F600'), typing, 5, 10, typed("ab\xf0\x9f\x98\x80"), false},
        {"last scalar", char_key(U'\U0010FFFF'), typing, 5, 10, typed("ab\xf4\x8f\xbf\xbf"), false},
        {"Backspace", code_key(KeyCode::Backspace), typing, 5, 10, typed("a"), false},
        {"Backspace 2-byte",
         code_key(KeyCode::Backspace),
         {.scroll = 3, .query = "a\xc3\xa9", .search_mode = true},
         5,
         10,
         {.query = "a", .search_mode = true},
         false},
        {"Backspace 3-byte",
         code_key(KeyCode::Backspace),
         {.query = "\xe2\x82\xac", .search_mode = true},
         5,
         10,
         {.search_mode = true},
         false},
        {"Backspace 4-byte",
         code_key(KeyCode::Backspace),
         {.query = "x\xf0\x9f\x98\x80", .search_mode = true},
         5,
         10,
         {.query = "x", .search_mode = true},
         false},
        {"Backspace empty",
         code_key(KeyCode::Backspace),
         {.scroll = 4, .search_mode = true},
         5,
         10,
         {.search_mode = true},
         false},
        {"Enter keeps", code_key(KeyCode::Enter), typing, 5, 10, {.tab = 2, .scroll = 9, .query = "ab"}, false},
        {"Esc clears", code_key(KeyCode::Esc), typing, 5, 10, {.tab = 2}, false},
        {"Up nothing", code_key(KeyCode::Up), typing, 50, 10, typing, false},
        {"Down nothing", code_key(KeyCode::Down), typing, 50, 10, typing, false},
        {"Page Up nothing", code_key(KeyCode::PageUp), typing, 50, 10, typing, false},
        {"Page Down nothing", code_key(KeyCode::PageDown), typing, 50, 10, typing, false},
        {"F5 nothing", KeyEvent{KeyCode::F, 0, 5}, typing, 5, 10, typing, false},
        {"Delete nothing", code_key(KeyCode::Delete), typing, 5, 10, typing, false},
        // Not a character that UTF-8 can carry or the screen can show: ignored.
        {"surrogate", char_key(0xD800), typing, 5, 10, typing, false},
        {"beyond Unicode", char_key(0x110000), typing, 5, 10, typing, false},
        {"largest code", char_key(0xFFFFFFFF), typing, 5, 10, typing, false},
        {"NUL", char_key(0), typing, 5, 10, typing, false},
        {"C0 control", char_key(0x1B), typing, 5, 10, typing, false},
        {"DEL", char_key(0x7F), typing, 5, 10, typing, false},
        {"C1 control", char_key(0x9B), typing, 5, 10, typing, false},
    });
}

// Backspace must remove a whole character and not one byte: taking a single byte off "日" would
// leave two of its three and make the text invalid UTF-8.
TEST(SearchModeKeys, TypingAndBackspaceKeepValidUtf8) {
    App app = app_with_rows(0);
    app.search_mode = true;
    for (char32_t ch : {U'a', U'é', U'日', U'\U0001F600', U'ß'}) handle_key(char_key(ch), app, 10);
    EXPECT_EQ(app.search_query, "a\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80\xc3\x9f");
    // Five characters, six entries: the last Backspace meets an empty text and must leave it
    // empty.
    const std::vector<std::string> after_each_backspace = {
        "a\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80", "a\xc3\xa9\xe6\x97\xa5", "a\xc3\xa9", "a", "", ""};
    for (const auto& expected : after_each_backspace) {
        EXPECT_FALSE(handle_key(code_key(KeyCode::Backspace), app, 10));
        EXPECT_EQ(app.search_query, expected);
    }
}

// The bound of Down and Page Down is the row count of the view at the moment of
// the key: it follows the tab, the search text and the rows.
TEST(NormalModeKeys, BoundFollowsTheCurrentView) {
    App app = app_with_rows(30, 3);
    // A scroll of 100 is beyond each bound in this test, so one key is enough to show the bound:
    // 30 - 10 = 20.
    app.scroll = 100;
    handle_key(code_key(KeyCode::Down), app, 10);
    EXPECT_EQ(app.scroll, 20u);  // 30 rows in view 0

    app.search_query = "S1";  // S1, S10..S19
    app.scroll = 100;
    handle_key(code_key(KeyCode::PageDown), app, 5);
    EXPECT_EQ(app.scroll, 6u);

    app.search_query.clear();
    app.tab = kAfterHoursTab;
    app.scroll = 100;
    // The tab now decides the count, and a page of 1 gives 3 - 1 = 2.
    handle_key(char_key(U'j'), app, 1);
    EXPECT_EQ(app.scroll, 2u);  // 3 after-hours rows

    app.tab = 0;
    app.rows_by_symbol.clear();
    app.scroll = 100;
    // With a page of 0 the bound is the row count itself, so the 0 expected here comes from the
    // empty view.
    handle_key(code_key(KeyCode::Down), app, 0);
    EXPECT_EQ(app.scroll, 0u);
}

// The same key has two meanings by mode. "q" and Control+c are typed as "qc" after "/", and
// Control+c quits once Enter has closed the line. The text outlives Enter and a change of view
// until Esc.
TEST(Modes, SearchKeptWithEnterIsClearedWithEsc) {
    App app = app_with_rows(5);
    handle_key(char_key(U'/'), app, 10);
    handle_key(char_key(U'q'), app, 10);
    EXPECT_TRUE(app.search_mode);
    EXPECT_FALSE(handle_key(char_key(U'c', term::kControl), app, 10));
    handle_key(code_key(KeyCode::Enter), app, 10);
    EXPECT_FALSE(app.search_mode);
    EXPECT_EQ(app.search_query, "qc");
    handle_key(char_key(U'2'), app, 10);
    EXPECT_EQ(app.tab, 1u);
    EXPECT_EQ(app.search_query, "qc");
    handle_key(code_key(KeyCode::Esc), app, 10);
    EXPECT_EQ(app.search_query, "");
    EXPECT_TRUE(handle_key(char_key(U'c', term::kControl), app, 10));
}

// The bytes a terminal in raw mode sends, through the input decoder into the key handler.
// Control+J arrives as LF (0x0A) and scrolls like "j" or, in search mode, types "j";
// Enter arrives as CR (0x0D).
TEST(KeysFromTerminalBytes, ControlJScrollsOrTypesAndEnterIsCarriageReturn) {
    struct Case {
        const char* what;
        std::string bytes;
        ViewState before;
        ViewState after;
    };
    const ViewState typing{.tab = 1, .scroll = 0, .query = "ab", .search_mode = true};
    const std::vector<Case> cases{
        {"Control+J scrolls down", "\n", {.scroll = 3}, {.scroll = 4}},
        {"Control+J twice", "\n\n", {}, {.scroll = 2}},
        {"Alt+Control+J scrolls down", "\x1b\n", {}, {.scroll = 1}},
        {"Enter changes nothing in normal mode", "\r", {.scroll = 3}, {.scroll = 3}},
        {"Control+J types j", "\n", typing, {.tab = 1, .query = "abj", .search_mode = true}},
        {"Control+J then Enter keeps the search", "\n\r", typing, {.tab = 1, .query = "abj"}},
        {"Enter ends the search", "\r", typing, {.tab = 1, .query = "ab"}},
    };
    for (const auto& c : cases) {
        App app = app_with_rows(50);
        set_state(app, c.before);
        term::InputDecoder decoder;
        decoder.push(c.bytes);
        // All bytes go in and the decoder is flushed before the first event is taken, as no more
        // input follows.
        decoder.flush();
        std::size_t keys = 0;
        while (auto event = decoder.pop()) {
            // The decoder can return events other than keys, so a null pointer here stops the test
            // before it is used.
            const auto* key = std::get_if<KeyEvent>(&*event);
            ASSERT_NE(key, nullptr) << c.what;
            EXPECT_FALSE(handle_key(*key, app, 10)) << c.what;
            ++keys;
        }
        // In the case where Enter changes nothing, the state would also match if no key had been
        // decoded; the count rules that out.
        EXPECT_GT(keys, 0u) << c.what;
        EXPECT_EQ(state_of(app), c.after) << c.what;
    }
}

}  // namespace
}  // namespace vornel
