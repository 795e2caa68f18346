#pragma once
#include "state/app.hpp"
#include "term/buffer.hpp"

namespace vornel {
// The summary panel: status, breadth, sectors, dollar-volume leaders, HOD breaks.
void render_summary(const App& app, term::Buffer& frame, term::Rect area);
}  // namespace vornel
