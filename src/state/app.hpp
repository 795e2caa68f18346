#pragma once
// The whole state of the client, shared by the feed task and the main loop.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "state/row_table.hpp"
#include "state/rows.hpp"

namespace vornel {

struct App {
    RowTable rows_by_symbol;  // the latest row of every symbol, keyed by its sym
    std::vector<AhRow> ah_rows;
    std::string search_query;
    std::size_t tab = 0;  // 0..7 scanner views, 8 the after-hours view
    std::size_t scroll = 0;
    std::size_t max_rows = 0;
    bool connected = false;
    bool search_mode = false;
    // Counts the changes to everything above (rows, connection, view state), so a frame
    // drawn at one generation can be shown again unchanged while it holds.
    std::uint64_t generation = 0;

    // The initial state: no rows, view 0, normal mode, not connected.
    static App create(std::size_t max_rows);
};

// The one App behind its one mutex. Every access to `app` holds `mutex`.
struct SharedApp {
    explicit SharedApp(std::size_t max_rows) : app(App::create(max_rows)) {}
    std::mutex mutex;
    App app;
};

using AppHandle = std::shared_ptr<SharedApp>;

inline AppHandle make_app_handle(std::size_t max_rows) { return std::make_shared<SharedApp>(max_rows); }

// Sets `connected` under one lock hold.
void set_connected(SharedApp& shared, bool connected);

}  // namespace vornel
