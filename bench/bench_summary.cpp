// Cost of the summary panel per frame, beside its floor measured in the same run: one
// pass that reads, once, every value the figures are made of (flags, change, dollar
// volume, new-high count and sector of every row) and does nothing else with them. No
// summary of every row can read less, so the figures cannot take less time. Beside it,
// the same two counts made through the rows as records (the map-like interface the
// table also offers), a named alternative: what the figures would cost without the
// table's dense arrays.
#include <cstdint>
#include <string>

#include <benchmark/benchmark.h>

#include "floor_report.hpp"
#include "screen_market.hpp"
#include "state/summary_figures.hpp"
#include "term/buffer.hpp"
#include "ui/summary.hpp"

namespace {

using vornel::App;
using vornel::RowBlock;

App market(const benchmark::State& state) {
    return vornel::bench::make_screen_market(static_cast<std::size_t>(state.range(0)), 50);
}

// Floor: every value the figures read, read once, folded into sums the compiler must keep.
void BM_floor_read_every_value(benchmark::State& state) {
    const App app = market(state);
    for (auto _ : state) {
        std::uint64_t flags = 0, hodc = 0, sector = 0;
        double chg = 0.0, dvol = 0.0;
        app.rows_by_symbol.for_each_block([&](const RowBlock& b, std::size_t, std::size_t count) {
            for (std::size_t i = 0; i < count; ++i) {
                flags += b.flags[i];
                chg += b.chg[i];
                dvol += b.dvol[i];
                hodc += b.hodc[i];
                sector += b.sector[i];
            }
        });
        benchmark::DoNotOptimize(flags);
        benchmark::DoNotOptimize(chg);
        benchmark::DoNotOptimize(dvol);
        benchmark::DoNotOptimize(hodc);
        benchmark::DoNotOptimize(sector);
    }
}

// Alternative: two of the counts, made through the rows as records.
void BM_alternative_counts_through_records(benchmark::State& state) {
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

BENCHMARK(BM_floor_read_every_value)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_alternative_counts_through_records)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_summarize)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_render_summary)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    vornel::bench::FloorReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* symbols : {"10000", "100000"}) {
        const std::string arg = std::string("/") + symbols;
        std::printf("\n%s symbols:\n", symbols);
        reporter.print_against_floor("summarize", "BM_summarize" + arg, "BM_floor_read_every_value" + arg);
        reporter.print_against_floor("render_summary", "BM_render_summary" + arg, "BM_floor_read_every_value" + arg);
        reporter.print_against_alternative("summarize", "BM_summarize" + arg, "BM_alternative_counts_through_records" + arg);
    }
    benchmark::Shutdown();
    return 0;
}
