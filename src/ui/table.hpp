#pragma once
#include "state/app.hpp"
#include "term/buffer.hpp"

namespace vornel {
// The table region: tab bar, the rows of the current view, the footer.
void render_table(const App& app, term::Buffer& frame, term::Rect area);
}  // namespace vornel
