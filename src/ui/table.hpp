#pragma once
#include <vector>

#include "state/app.hpp"
#include "term/buffer.hpp"

namespace vornel {
// The table region: tab bar, the rows of the current view, the footer.
void render_table(const App& app, term::Buffer& frame, term::Rect area);
// The table region of a scanner view (`tab` 0 to 7) whose rows are already computed.
void render_scanner_table(const App& app, const std::vector<const SymbolRow*>& rows, term::Buffer& frame, term::Rect area);
}  // namespace vornel
