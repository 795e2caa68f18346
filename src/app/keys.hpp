#pragma once
#include <cstddef>

#include "state/app.hpp"
#include "term/event.hpp"

namespace vornel {
// Applies one key to the view state; returns true when the program is to quit. A key that
// changed the view state counts as a change of App (its generation moves on).
bool handle_key(const term::KeyEvent& key, App& app, std::size_t page_size);
}  // namespace vornel
