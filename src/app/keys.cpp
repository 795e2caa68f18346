#include "app/keys.hpp"

#include <algorithm>
#include <limits>
#include <string>

#include "state/views.hpp"
#include "term/text.hpp"

namespace vornel {
namespace {

// Unsigned arithmetic that stops at the ends instead of wrapping.
std::size_t minus_floor0(std::size_t a, std::size_t b) { return a > b ? a - b : 0; }
std::size_t plus_capped(std::size_t a, std::size_t b) {
    return b > std::numeric_limits<std::size_t>::max() - a ? std::numeric_limits<std::size_t>::max() : a + b;
}

// The row count of the current view: counted again only when App changed since the
// count was taken.
std::size_t view_total(const App& app, ViewCount& count) {
    if (!count.valid || count.generation != app.generation) count = ViewCount{true, app.generation, total_rows(app)};
    return count.total;
}

// Moves `scroll` down by `step`, never beyond the last start that still fills a
// page of the current view (which pulls back a scroll left beyond it).
void scroll_down(App& app, std::size_t step, std::size_t page_size, ViewCount& count) {
    const std::size_t last = minus_floor0(view_total(app, count), page_size);
    app.scroll = std::min(plus_capped(app.scroll, step), last);
}

// A character that can go into the search text: a Unicode scalar value that
// is not a control character, so the text stays valid, printable UTF-8.
bool typeable(char32_t ch) {
    const bool scalar = ch <= 0x10FFFF && !(ch >= 0xD800 && ch <= 0xDFFF);
    return scalar && !term::is_control(ch);
}

// Removes the last UTF-8 character (lead byte and its continuation bytes).
void pop_last_character(std::string& text) {
    if (text.empty()) return;
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    text.erase(start);
}

void clear_search(App& app) {
    app.search_mode = false;
    app.search_query.clear();
    app.scroll = 0;
}

bool handle_normal_key(const term::KeyEvent& key, App& app, std::size_t page_size, ViewCount& count) {
    switch (key.code) {
        case term::KeyCode::Up: app.scroll = minus_floor0(app.scroll, 1); return false;
        case term::KeyCode::Down: scroll_down(app, 1, page_size, count); return false;
        case term::KeyCode::PageUp: app.scroll = minus_floor0(app.scroll, page_size); return false;
        case term::KeyCode::PageDown: scroll_down(app, page_size, page_size, count); return false;
        case term::KeyCode::Esc: clear_search(app); return false;
        case term::KeyCode::Char: break;
        default: return false;
    }
    const char32_t ch = key.ch;
    if (ch == U'q') return true;  // with any modifiers
    if (ch == U'c') return key.has(term::kControl);
    if (ch == U'k') {
        app.scroll = minus_floor0(app.scroll, 1);
    } else if (ch == U'j') {
        scroll_down(app, 1, page_size, count);
    } else if (ch >= U'1' && ch <= U'9') {
        app.tab = static_cast<std::size_t>(ch - U'1');
        app.scroll = 0;
    } else if (ch == U'/') {
        app.search_mode = true;
        app.search_query.clear();
        app.scroll = 0;
    }
    return false;
}

bool handle_search_key(const term::KeyEvent& key, App& app) {
    switch (key.code) {
        case term::KeyCode::Char:
            // Whatever the modifiers: Control+c types "c" here.
            if (typeable(key.ch)) {
                term::append_utf8(app.search_query, key.ch);
                app.scroll = 0;
            }
            break;
        case term::KeyCode::Backspace:
            pop_last_character(app.search_query);
            app.scroll = 0;
            break;
        case term::KeyCode::Enter: app.search_mode = false; break;
        case term::KeyCode::Esc: clear_search(app); break;
        default: break;
    }
    return false;  // no key quits while the search line takes keys
}

}  // namespace

bool handle_key(const term::KeyEvent& key, App& app, std::size_t page_size, ViewCount& count) {
    const std::size_t tab = app.tab, scroll = app.scroll;
    const bool search_mode = app.search_mode;
    // A key changes the search text only by a character at its end or by emptying it,
    // so its length tells whether it changed (no copy of a text of any length).
    const std::size_t query_length = app.search_query.size();
    const bool quit = search_mode ? handle_search_key(key, app) : handle_normal_key(key, app, page_size, count);
    const bool rows_change = app.tab != tab || app.search_query.size() != query_length;
    if (rows_change || app.scroll != scroll || app.search_mode != search_mode) {
        ++app.generation;
        // Scrolling and the mode leave the rows of the view as they are: a count that held
        // just before this key still holds.
        if (!rows_change && count.valid && count.generation + 1 == app.generation) count.generation = app.generation;
    }
    return quit;
}

bool handle_key(const term::KeyEvent& key, App& app, std::size_t page_size) {
    ViewCount count;
    return handle_key(key, app, page_size, count);
}

}  // namespace vornel
