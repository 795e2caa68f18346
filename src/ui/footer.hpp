#pragma once
#include <cstddef>

#include "term/buffer.hpp"

namespace vornel {
// The one-line footer: key hints, then "position/total" in dark gray. `scroll` is the
// unclamped scroll field; `total` the number of rows of the view shown.
void render_footer(std::size_t scroll, std::size_t total, term::Buffer& frame, term::Rect area);
}  // namespace vornel
