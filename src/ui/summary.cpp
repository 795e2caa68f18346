#include "ui/summary.hpp"

#include "term/widgets.hpp"

namespace vornel {
void render_summary(const App&, term::Buffer& frame, term::Rect area) {
    term::draw_block(frame, area, " quillmark Scanner ");
}
}  // namespace vornel
