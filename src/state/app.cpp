/*
 * Builds the initial App and sets its connection flag, raising the generation on a real change
 * alone so that a repeated call does not force a redraw.
 */
#include "state/app.hpp"

namespace vornel {

App App::create(std::size_t max_rows) {
    App app;
    app.max_rows = max_rows;
    return app;
}

void set_connected(SharedApp& shared, bool connected) {
    std::lock_guard lock(shared.mutex);
    if (shared.app.connected == connected) return;
    shared.app.connected = connected;
    ++shared.app.generation;
}

}  // namespace vornel
