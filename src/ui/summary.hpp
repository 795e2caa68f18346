#pragma once
#include "state/app.hpp"
#include "term/buffer.hpp"
#include "ui/summary_figures.hpp"

namespace vornel {
// The summary panel: status, breadth, sectors, dollar-volume leaders, HOD breaks.
void render_summary(const App& app, term::Buffer& frame, term::Rect area);
// The panel of figures already counted.
void draw_summary(bool connected, const SummaryFigures& figures, term::Buffer& frame, term::Rect area);
}  // namespace vornel
