#include "app/keys.hpp"

namespace vornel {
bool handle_key(const term::KeyEvent& key, App& app, std::size_t) {
    if (app.search_mode || key.code != term::KeyCode::Char) return false;
    return key.ch == U'q' || (key.ch == U'c' && key.has(term::kControl));
}
}  // namespace vornel
