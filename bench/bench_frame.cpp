// Cost of one whole frame (summary figures and panel, the view of "1:Volume", the
// formatted window, the diff against the frame before) at 10,000, 100,000 and
// 1,000,000 symbols (and 1,000, where drawing the screen is nearly all of it), beside two baselines measured in the same run
// on the same rows:
// - the same frame computed the way it was before the column layout, by walking one
//   hash-map node per symbol (map_frame_baseline.hpp);
// - one bare pass over a contiguous array of as many 64-bit values (the physical floor
//   of anything that looks at every symbol).
// Also the table region alone beside the view alone, which shows what formatting the
// window adds (it must not grow with the number of symbols).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "map_frame_baseline.hpp"
#include "floor_report.hpp"
#include "market_rows.hpp"
#include "state/views.hpp"
#include "term/buffer.hpp"
#include "term/surface.hpp"
#include "ui/summary.hpp"
#include "ui/table.hpp"

namespace {

using vornel::App;
using vornel::term::Buffer;
using vornel::term::Rect;

constexpr Rect kScreen{0, 0, 120, 40};
constexpr Rect kSummaryArea{0, 0, kScreen.width, 6};
constexpr Rect kTableArea{0, 6, kScreen.width, kScreen.height - 6};

// range(0): symbols; range(1): max_rows (0 stands for no cap, so the view holds every
// priced row and only the window is formatted).
std::size_t cap_of(const benchmark::State& state) {
    return state.range(1) == 0 ? std::numeric_limits<std::size_t>::max() : static_cast<std::size_t>(state.range(1));
}

// The rows of each market size, made once and shared by the benchmarks of that size.
const std::vector<vornel::SymbolRow>& rows_of(std::size_t count) {
    static std::map<std::size_t, std::vector<vornel::SymbolRow>> made;
    auto found = made.find(count);
    if (found == made.end()) found = made.emplace(count, vornel::bench::market_rows(count)).first;
    return found->second;
}

App market(const benchmark::State& state) {
    App app = App::create(cap_of(state));
    app.connected = true;
    const auto& rows = rows_of(static_cast<std::size_t>(state.range(0)));
    app.rows_by_symbol.reserve(rows.size());
    for (const vornel::SymbolRow& row : rows) app.rows_by_symbol.store(row);
    app.ah_rows = vornel::bench::after_hours_rows(50);
    return app;
}

// Frames drawn in turn into two buffers; each frame is diffed against the one before.
// The scroll moves by one row every frame, so every shown line changes.
template <class Draw>
void frames(benchmark::State& state, App& app, Draw draw) {
    Buffer previous(kScreen), next(kScreen);
    std::size_t bytes = 0;
    for (auto _ : state) {
        app.scroll = app.scroll == 0 ? 1 : 0;
        next.reset();
        draw(next);
        const std::string out = vornel::term::diff_bytes(previous, next);
        bytes = out.size();
        std::swap(previous, next);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_whole_frame(benchmark::State& state) {
    App app = market(state);
    frames(state, app, [&](Buffer& frame) {
        vornel::render_summary(app, frame, kSummaryArea);
        vornel::render_table(app, frame, kTableArea);
    });
}

// Baseline: the same frame from a map of row nodes (the App holds only the view state).
void BM_whole_frame_map(benchmark::State& state) {
    App app = App::create(cap_of(state));
    app.connected = true;
    const vornel::bench::RowMap rows = vornel::bench::row_map(rows_of(static_cast<std::size_t>(state.range(0))));
    frames(state, app, [&](Buffer& frame) {
        namespace baseline = vornel::bench::map_baseline;
        vornel::draw_summary(app.connected, baseline::summarize(rows), frame, kSummaryArea);
        vornel::render_scanner_table(app, baseline::get_rows(rows, app), frame, kTableArea);
    });
}

// Floor: one pass over as many contiguous 64-bit values as there are symbols.
void BM_floor_pass(benchmark::State& state) {
    std::vector<std::uint64_t> values(static_cast<std::size_t>(state.range(0)));
    std::iota(values.begin(), values.end(), std::uint64_t{1});
    for (auto _ : state) {
        std::uint64_t sum = 0;
        for (const std::uint64_t v : values) sum += v;
        benchmark::DoNotOptimize(sum);
    }
}

void BM_view_only(benchmark::State& state) {
    const App app = market(state);
    for (auto _ : state) {
        auto rows = vornel::get_rows(app);
        benchmark::DoNotOptimize(rows.data());
    }
}

void BM_table_frame(benchmark::State& state) {
    App app = market(state);
    frames(state, app, [&](Buffer& frame) { vornel::render_table(app, frame, kTableArea); });
}

void frame_sizes(benchmark::internal::Benchmark* b) {
    for (long rows : {1'000L, 10'000L, 100'000L, 1'000'000L}) b->Args({rows, 50});
    for (long rows : {10'000L, 100'000L}) b->Args({rows, 0});
    b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_floor_pass)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_whole_frame)->Apply(frame_sizes);
BENCHMARK(BM_whole_frame_map)->Apply(frame_sizes);
BENCHMARK(BM_view_only)->Apply(frame_sizes);
BENCHMARK(BM_table_frame)->Apply(frame_sizes);

// Prints each whole frame beside its two baselines, in CPU time (the machine may be
// shared, which stretches wall time but hardly CPU time).
class FrameReporter : public vornel::bench::CpuTimeReporter {
public:
    void print_table() const {
        std::printf("\nwhole frame, CPU time per frame (120x40 screen):\n");
        std::printf("%10s %6s %12s %12s %12s %10s %12s\n", "symbols", "cap", "frame", "map frame", "floor pass", "map/frame",
                    "frame/floor");
        for (const auto& [symbols, cap] : std::vector<std::pair<long, long>>{
                 {1'000, 50}, {10'000, 50}, {100'000, 50}, {1'000'000, 50}, {10'000, 0}, {100'000, 0}}) {
            const std::string args = "/" + std::to_string(symbols) + "/" + std::to_string(cap);
            const double frame = cpu("BM_whole_frame" + args), map = cpu("BM_whole_frame_map" + args);
            const double floor = cpu("BM_floor_pass/" + std::to_string(symbols));
            if (frame <= 0) continue;
            std::printf("%10ld %6s %9.3f ms %9.3f ms %9.3f ms %9.1fx %11.1fx\n", symbols,
                        cap == 0 ? "none" : std::to_string(cap).c_str(), frame / 1000, map / 1000, floor / 1000, map / frame,
                        floor > 0 ? frame / floor : 0.0);
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    FrameReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_table();
    benchmark::Shutdown();
    return 0;
}
