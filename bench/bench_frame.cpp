// Cost of one table frame (view, formatting of the visible window, surface diff),
// beside the view computation alone measured in the same run: the difference is what
// the screen adds, and it must not grow with the number of symbols.
#include <benchmark/benchmark.h>

#include <limits>
#include <utility>

#include "screen_market.hpp"
#include "state/views.hpp"
#include "term/buffer.hpp"
#include "term/surface.hpp"
#include "ui/summary.hpp"
#include "ui/table.hpp"

namespace {

using vornel::App;
using vornel::term::Buffer;
using vornel::term::Rect;

constexpr Rect kScreen{0, 0, 200, 60};

// range(0): symbols; range(1): max_rows (0 stands for no cap, so the view holds every
// priced row and only the window is formatted).
App market(const benchmark::State& state) {
    const std::size_t cap = state.range(1) == 0 ? std::numeric_limits<std::size_t>::max()
                                                : static_cast<std::size_t>(state.range(1));
    return vornel::bench::make_screen_market(static_cast<std::size_t>(state.range(0)), cap);
}

// Baseline: the view of "1:Volume" alone.
void BM_view_only(benchmark::State& state) {
    const App app = market(state);
    for (auto _ : state) {
        auto rows = vornel::get_rows(app);
        benchmark::DoNotOptimize(rows.data());
    }
}

// The table region drawn and diffed against the frame before. The scroll moves by one
// row every frame, so every shown line changes and the diff writes them all.
void BM_table_frame(benchmark::State& state) {
    App app = market(state);
    Buffer previous(kScreen), next(kScreen);
    std::size_t bytes = 0;
    for (auto _ : state) {
        app.scroll = app.scroll == 0 ? 1 : 0;
        next.reset();
        vornel::render_table(app, next, Rect{0, 6, kScreen.width, kScreen.height - 6});
        const std::string out = vornel::term::diff_bytes(previous, next);
        bytes = out.size();
        std::swap(previous, next);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}

// The whole screen: summary panel, table region, diff.
void BM_whole_frame(benchmark::State& state) {
    App app = market(state);
    Buffer previous(kScreen), next(kScreen);
    for (auto _ : state) {
        app.scroll = app.scroll == 0 ? 1 : 0;
        next.reset();
        vornel::render_summary(app, next, Rect{0, 0, kScreen.width, 6});
        vornel::render_table(app, next, Rect{0, 6, kScreen.width, kScreen.height - 6});
        const std::string out = vornel::term::diff_bytes(previous, next);
        std::swap(previous, next);
        benchmark::DoNotOptimize(out.data());
    }
}

void sizes(benchmark::internal::Benchmark* b) {
    for (long rows : {1'000L, 10'000L, 100'000L})
        for (long cap : {50L, 0L}) b->Args({rows, cap});
    b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_view_only)->Apply(sizes);
BENCHMARK(BM_table_frame)->Apply(sizes);
BENCHMARK(BM_whole_frame)->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
