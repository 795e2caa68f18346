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

// The first `max_bytes` bytes of `text`, shortened to the last whole grapheme when the
// cut falls inside one (a character, a letter and its accents, a flag, an emoji sequence).
std::string_view cut_to_bytes(std::string_view text, std::size_t max_bytes);
}  // namespace vornel
