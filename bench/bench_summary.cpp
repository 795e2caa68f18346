// Cost of the summary panel per frame, beside one plain pass over the same rows
// measured in the same run (the floor of any figure computed from every row).
#include <benchmark/benchmark.h>

#include "screen_market.hpp"
#include "state/summary_figures.hpp"
#include "term/buffer.hpp"
#include "ui/summary.hpp"

namespace {

using vornel::App;

App market(const benchmark::State& state) {
    return vornel::bench::make_screen_market(static_cast<std::size_t>(state.range(0)), 50);
}

// Baseline: one walk over the stored rows reading the fields a count needs.
void BM_baseline_one_pass(benchmark::State& state) {
    const App app = market(state);
    for (auto _ : state) {
        std::size_t priced = 0, up = 0;
        for (const auto& entry : app.rows_by_symbol) {
            priced += entry.second.last > 0.0;
            up += entry.second.chg.value_or(0.0) > 0.0;
        }
        benchmark::DoNotOptimize(priced);
        benchmark::DoNotOptimize(up);
    }
}

// The figures: counts, sector averages, the three entries of each list.
void BM_summarize(benchmark::State& state) {
    const App app = market(state);
    for (auto _ : state) {
        auto figures = vornel::summarize(app);
        benchmark::DoNotOptimize(figures.priced);
    }
}

// The whole panel drawn into a frame of 200 columns.
void BM_render_summary(benchmark::State& state) {
    const App app = market(state);
    vornel::term::Buffer frame(vornel::term::Rect{0, 0, 200, 6});
    for (auto _ : state) {
        frame.reset();
        vornel::render_summary(app, frame, frame.area());
        benchmark::DoNotOptimize(&frame);
    }
}

BENCHMARK(BM_baseline_one_pass)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_summarize)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_render_summary)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
