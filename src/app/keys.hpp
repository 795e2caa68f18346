#pragma once
#include <cstddef>

#include "state/app.hpp"
#include "term/event.hpp"

namespace vornel {
// Applies one key to the view state; returns true when the program is to quit.
bool handle_key(const term::KeyEvent& key, App& app, std::size_t page_size);
}  // namespace vornel
