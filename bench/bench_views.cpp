// Cost of computing one scanner view per frame, beside what bounds it, measured in the
// same run: the floor, one pass over every row's flags (each view reads at least these:
// no view is computed in less), and a named alternative, a plain std::sort of the same
// number of row pointers. The table printed at the end sets each view beside the floor
// and each search beside the same view without one.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "floor_report.hpp"
#include "state/views.hpp"

namespace {

using vornel::App;
using vornel::SymbolRow;

constexpr std::size_t kUncapped = std::numeric_limits<std::size_t>::max();

// A market of `count` symbols: 1 to 5 capital letters (some with a class
// suffix), names of two or three words with a few non-ASCII ones, prices,
// changes and volumes spread as a scanner sees them.
App make_market(std::size_t count, std::size_t max_rows) {
    static const char* const words[] = {"Apple", "Micro",     "Global", "Energy",   "Bio",  "Systems", "Capital", "Pharma",
                                        "Tech",  "Resources", "Mining", "Holdings", "Data", "Solar",   "Health",  "Motors"};
    static const char* const accented[] = {"Société", "Nestlé", "Müller", "Straße", "São Paulo", "Ørsted"};
    static const char* const suffixes[] = {" Inc.", " Corp", " Ltd", " Group", " AG", " plc"};
    std::mt19937_64 random(42);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    App app = App::create(max_rows);
    app.rows_by_symbol.reserve(count);
    while (app.rows_by_symbol.size() < count) {
        std::string sym;
        for (std::size_t k = 0, len = 1 + pick(5); k < len; ++k) sym += static_cast<char>('A' + pick(26));
        if (pick(20) == 0) sym += ".A";
        std::string name = pick(20) == 0 ? accented[pick(std::size(accented))] : words[pick(std::size(words))];
        for (std::size_t k = 0, n = 1 + pick(2); k < n; ++k) name += std::string(" ") + words[pick(std::size(words))];
        name += suffixes[pick(std::size(suffixes))];
        SymbolRow row{.sym = sym, .name = std::move(name), .last = pick(50) ? 0.5 + pick(50000) / 100.0 : 0.0};
        row.chg = pick(10) ? std::optional<double>((static_cast<double>(pick(4001)) - 2000.0) / 100.0) : std::nullopt;
        row.vol = static_cast<std::int64_t>(pick(50'000'000));
        row.gap = pick(10) ? std::optional<double>((static_cast<double>(pick(2001)) - 1000.0) / 100.0) : std::nullopt;
        row.hodc = static_cast<std::uint32_t>(pick(4) ? 0 : pick(30));
        row.tc = static_cast<std::int64_t>(pick(200'000));
        row.vpm = static_cast<std::int64_t>(pick(1'000'000));
        if (app.rows_by_symbol.count(sym) == 0) app.rows_by_symbol.store(row);  // the first row of a symbol stays
    }
    return app;
}

// range(0): symbols; range(1): max_rows (0 stands for no cap).
std::size_t cap_of(const benchmark::State& state) {
    return state.range(1) == 0 ? kUncapped : static_cast<std::size_t>(state.range(1));
}

void view(benchmark::State& state, std::size_t tab, const char* query) {
    App app = make_market(static_cast<std::size_t>(state.range(0)), cap_of(state));
    app.tab = tab;
    app.search_query = query;
    std::size_t shown = 0;
    for (auto _ : state) {
        auto rows = vornel::get_rows(app);
        shown = rows.size();
        benchmark::DoNotOptimize(rows.data());
    }
    state.counters["rows_in_view"] = static_cast<double>(shown);
}

void BM_get_rows_all(benchmark::State& state) { view(state, 7, ""); }
void BM_get_rows_volume(benchmark::State& state) { view(state, 0, ""); }
// "tech" is in no symbol (symbols are capitals): every priced row takes the name test.
void BM_get_rows_all_name_search(benchmark::State& state) { view(state, 7, "tech"); }
// "zzq" is in no symbol and no name: every priced row is asked, none is kept.
void BM_get_rows_all_no_match(benchmark::State& state) { view(state, 7, "zzq"); }

// Alternative: copy the row pointers out of the table and std::sort them by symbol.
void BM_alternative_sort_pointers(benchmark::State& state) {
    const App app = make_market(static_cast<std::size_t>(state.range(0)), kUncapped);
    for (auto _ : state) {
        std::vector<const SymbolRow*> rows;
        rows.reserve(app.rows_by_symbol.size());
        for (const auto& entry : app.rows_by_symbol) rows.push_back(&entry.second);
        std::sort(rows.begin(), rows.end(), [](const SymbolRow* a, const SymbolRow* b) { return a->sym < b->sym; });
        benchmark::DoNotOptimize(rows.data());
    }
}

// Floor: one pass over the stored flags of every row, counting the priced ones. Every
// view reads at least each row's flags (where `last` above 0 is kept), so none is cheaper.
void BM_floor_flags_pass(benchmark::State& state) {
    const App app = make_market(static_cast<std::size_t>(state.range(0)), kUncapped);
    for (auto _ : state) {
        std::size_t priced = 0;
        app.rows_by_symbol.for_each_block([&](const vornel::RowBlock& block, std::size_t, std::size_t count) {
            for (std::size_t i = 0; i < count; ++i) priced += (block.flags[i] & vornel::RowBlock::kPriced) != 0;
        });
        benchmark::DoNotOptimize(priced);
    }
}

void sizes(benchmark::internal::Benchmark* b) {
    for (long rows : {10'000L, 100'000L})
        for (long cap : {50L, 0L}) b->Args({rows, cap});
    b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_alternative_sort_pointers)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_floor_flags_pass)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_get_rows_all)->Apply(sizes);
BENCHMARK(BM_get_rows_volume)->Apply(sizes);
BENCHMARK(BM_get_rows_all_name_search)->Apply(sizes);
BENCHMARK(BM_get_rows_all_no_match)->Apply(sizes);

// A figure beside its bound: "N.Nx" above it; a figure below the bound says so instead of
// printing a ratio under 1, which would only mean the bound bounds nothing.
std::string beside(double figure, double bound) {
    if (figure <= 0 || bound <= 0) return "-";
    char text[64];
    if (figure < bound) {
        std::snprintf(text, sizeof text, "beats it (%.0f us)", bound);
    } else {
        std::snprintf(text, sizeof text, "%.1fx", figure / bound);
    }
    return text;
}

// Prints each view beside the floor, and each search beside the same view without one, in
// CPU time (the machine may be shared, which stretches wall time but hardly CPU time).
class ViewReporter : public vornel::bench::CpuTimeReporter {
public:
    void print_table() const {
        std::printf("\nviews, CPU time per view, beside the floor (one pass over every row's flags):\n");
        std::printf("%8s %5s %-18s %12s %20s %22s\n", "symbols", "cap", "view", "time", "/ floor", "/ view 8 unsearched");
        for (const long symbols : {10'000L, 100'000L}) {
            const double floor = cpu("BM_floor_flags_pass/" + std::to_string(symbols));
            for (const long cap : {50L, 0L}) {
                const std::string args = "/" + std::to_string(symbols) + "/" + std::to_string(cap);
                const double all = cpu("BM_get_rows_all" + args);
                for (const auto& [name, label] :
                     std::vector<std::pair<std::string, std::string>>{{"BM_get_rows_all", "8:All"},
                                                                      {"BM_get_rows_volume", "1:Volume"},
                                                                      {"BM_get_rows_all_name_search", "8:All /tech"},
                                                                      {"BM_get_rows_all_no_match", "8:All /zzq"}}) {
                    const double t = cpu(name + args);
                    if (t <= 0) continue;
                    const bool searched = label.find('/') != std::string::npos;
                    std::printf("%8ld %5s %-18s %9.1f us %20s %22s\n", symbols,
                                cap == 0 ? "none" : std::to_string(cap).c_str(), label.c_str(), t, beside(t, floor).c_str(),
                                searched ? beside(t, all).c_str() : "");
                }
            }
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    ViewReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_table();
    benchmark::Shutdown();
    return 0;
}
