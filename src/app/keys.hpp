#pragma once
#include <cstddef>
#include <cstdint>

#include "state/app.hpp"
#include "term/event.hpp"

namespace vornel {

// The row count of the current view, kept from one key to the next while App stays as
// the keys left it: a burst of scrolling keys counts the view once, not once per key.
struct ViewCount {
    bool valid = false;
    std::uint64_t generation = 0;  // App's generation the count holds for
    std::size_t total = 0;
};

// Applies one key to the view state; returns true when the program is to quit. A key that
// changed the view state counts as a change of App (its generation moves on). The cost
// of a key does not grow with the length of the search text.
bool handle_key(const term::KeyEvent& key, App& app, std::size_t page_size);

// The same, with the row count kept in `count` between calls on the same App.
bool handle_key(const term::KeyEvent& key, App& app, std::size_t page_size, ViewCount& count);

}  // namespace vornel
