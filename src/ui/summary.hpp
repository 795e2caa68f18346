#pragma once
#include <cstddef>
#include <string_view>

#include "state/app.hpp"
#include "state/summary_figures.hpp"
#include "term/buffer.hpp"

namespace vornel {
// The summary panel: status, breadth, sectors, dollar-volume leaders, HOD breaks.
void render_summary(const App& app, term::Buffer& frame, term::Rect area);
// The panel of figures already counted.
void draw_summary(bool connected, const SummaryFigures& figures, term::Buffer& frame, term::Rect area);

// The first `max_bytes` bytes of `text`, shortened to the last whole character when the
// cut falls inside one. An invalid byte counts as a character of its own.
std::string_view cut_to_bytes(std::string_view text, std::size_t max_bytes);
}  // namespace vornel
