#include "ui/table.hpp"

#include "term/widgets.hpp"

namespace vornel {
void render_table(const App&, term::Buffer& frame, term::Rect area) { term::draw_block(frame, area); }
}  // namespace vornel
