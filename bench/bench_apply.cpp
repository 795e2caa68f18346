// Applying decoded updates into a 10,000-symbol state: rows per second of
// apply_message beside the bare map stores it performs (the limit) and the
// copy of the message that each iteration makes to have one to consume.
#include <cstdio>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "feed/apply_ws_message.hpp"
#include "feed/encode.hpp"
#include "market_rows.hpp"
#include "state/apply.hpp"

namespace {

using namespace vornel;

constexpr std::size_t symbol_count = 10000;
constexpr std::size_t rows_per_update = 50;
constexpr std::size_t update_count = 64;  // distinct updates cycled through

struct Fixture {
    std::vector<SymbolRow> snapshot = bench::market_rows(symbol_count);
    std::vector<Update> updates;
    std::vector<std::string> update_texts;

    Fixture() {
        std::vector<std::string> symbols;
        for (const SymbolRow& row : snapshot) symbols.push_back(row.sym);
        for (std::size_t i = 0; i < update_count; ++i) {
            updates.push_back(Update{bench::market_update(symbols, rows_per_update, 1000 + i)});
            update_texts.push_back(encode_ws_message(updates.back()));
        }
    }
};

const Fixture& fixture() {
    static const Fixture f;
    return f;
}

void loaded(SharedApp& shared) { apply_message(shared, Snapshot{fixture().snapshot}); }

void BM_apply_update(benchmark::State& state) {
    SharedApp shared(100);
    loaded(shared);
    std::size_t next = 0;
    for (auto _ : state) {
        WsMessage message = fixture().updates[next++ % update_count];
        apply_message(shared, std::move(message));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * rows_per_update));
}

// The copy that BM_apply_update makes each iteration, alone.
void BM_copy_update(benchmark::State& state) {
    std::size_t next = 0;
    for (auto _ : state) {
        WsMessage message = fixture().updates[next++ % update_count];
        benchmark::DoNotOptimize(message);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * rows_per_update));
}

// The copy and the bare stores into an unlocked map: the limit.
void BM_bare_map_store(benchmark::State& state) {
    std::unordered_map<std::string, SymbolRow> rows;
    for (const SymbolRow& row : fixture().snapshot) rows.emplace(row.sym, row);
    std::size_t next = 0;
    for (auto _ : state) {
        Update update = fixture().updates[next++ % update_count];
        for (SymbolRow& row : update.symbols) {
            std::string key = row.sym;
            rows.insert_or_assign(std::move(key), std::move(row));
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * rows_per_update));
}

// From text to state: decode, then apply.
void BM_apply_ws_message_update(benchmark::State& state) {
    SharedApp shared(100);
    loaded(shared);
    std::size_t next = 0;
    for (auto _ : state) apply_ws_message(shared, fixture().update_texts[next++ % update_count]);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * rows_per_update));
}

BENCHMARK(BM_apply_update);
BENCHMARK(BM_copy_update);
BENCHMARK(BM_bare_map_store);
BENCHMARK(BM_apply_ws_message_update);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const auto found = run.counters.find("items_per_second");
            if (found != run.counters.end() && run.run_type == Run::RT_Iteration) {
                rates_[run.benchmark_name()] = found->second.value;
            }
        }
    }

    void print_ratios() const {
        const double apply = rate("BM_apply_update"), bare = rate("BM_bare_map_store");
        const double text = rate("BM_apply_ws_message_update");
        std::printf("\nupdates of %zu rows into %zu symbols, rows/s:\n", rows_per_update, symbol_count);
        std::printf("  apply_message (incl. message copy) %12.0f\n", apply);
        std::printf("  bare map stores (incl. copy)       %12.0f   apply/bare %.2f\n", bare, bare > 0 ? apply / bare : 0);
        std::printf("  apply_ws_message from text         %12.0f\n", text);
    }

private:
    double rate(const std::string& name) const {
        const auto found = rates_.find(name);
        return found == rates_.end() ? 0.0 : found->second;
    }
    std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratios();
    benchmark::Shutdown();
    return 0;
}
