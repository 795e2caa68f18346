// Applying decoded updates of 50 rows into a 100,000-symbol state: rows per second of
// apply_message beside the bare stores into the same layout without the lock (the
// limit), the copy of the message that each iteration makes to have one to consume,
// and the same stores into one hash-map node per symbol (the layout before).
#include <cstdio>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "feed/apply_ws_message.hpp"
#include "feed_server/encode.hpp"
#include "market_rows.hpp"
#include "state/apply.hpp"

namespace {

using namespace vornel;

constexpr std::size_t symbol_count = 100000;
constexpr std::size_t rows_per_update = 50;
constexpr std::size_t update_count = 64;  // distinct updates cycled through

struct Fixture {
    std::vector<SymbolRow> snapshot = bench::market_rows(symbol_count);
    std::vector<Update> updates;
    std::vector<std::string> update_texts;

    Fixture() {
        std::vector<std::string> symbols;
        for (const SymbolRow& row : snapshot) symbols.emplace_back(row.sym);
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

// What the program meets: the caches full of other work (the frames walk every
// symbol between updates) when an update arrives. Each iteration stores one update of
// range(0) rows (2,000 is scanner-sim's default at 100,000 symbols) after running
// through a buffer larger than the caches, untimed. Into the table, and into the
// map of row nodes as before.
std::vector<char>& cache_sweeper() {
    static std::vector<char> buffer(256u << 20, 1);
    return buffer;
}

void evict_caches() {
    std::vector<char>& buffer = cache_sweeper();
    long sum = 0;
    for (std::size_t i = 0; i < buffer.size(); i += 64) sum += buffer[i]++;
    benchmark::DoNotOptimize(sum);
}

std::vector<Update> cold_updates(std::size_t rows) {
    std::vector<std::string> symbols;
    for (const SymbolRow& row : fixture().snapshot) symbols.emplace_back(row.sym);
    std::vector<Update> updates;
    for (std::size_t i = 0; i < 8; ++i) updates.push_back(Update{bench::market_update(symbols, rows, 5000 + i)});
    return updates;
}

template <class Store>
void cold_stores(benchmark::State& state, Store store) {
    const std::vector<Update> updates = cold_updates(static_cast<std::size_t>(state.range(0)));
    std::size_t next = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Update update = updates[next++ % updates.size()];
        evict_caches();
        state.ResumeTiming();
        store(update);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * state.range(0)));
}

void BM_cold_apply_update(benchmark::State& state) {
    SharedApp shared(100);
    loaded(shared);
    cold_stores(state, [&](Update& update) { apply_message(shared, std::move(update)); });
}

void BM_cold_bare_map_store(benchmark::State& state) {
    std::unordered_map<std::string, SymbolRow> rows;
    for (const SymbolRow& row : fixture().snapshot) rows.emplace(row.sym, row);
    cold_stores(state, [&](Update& update) {
        for (SymbolRow& row : update.symbols) {
            std::string key = row.sym.str();
            rows.insert_or_assign(std::move(key), std::move(row));
        }
    });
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

// The copy and the bare stores into an unlocked table of the same layout: the limit.
void BM_bare_table_store(benchmark::State& state) {
    RowTable rows;
    for (const SymbolRow& row : fixture().snapshot) rows.store(row);
    std::size_t next = 0;
    for (auto _ : state) {
        Update update = fixture().updates[next++ % update_count];
        rows.store_all(update.symbols);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * rows_per_update));
}

// The copy and the bare stores into an unlocked map of row nodes.
void BM_bare_map_store(benchmark::State& state) {
    std::unordered_map<std::string, SymbolRow> rows;
    for (const SymbolRow& row : fixture().snapshot) rows.emplace(row.sym, row);
    std::size_t next = 0;
    for (auto _ : state) {
        Update update = fixture().updates[next++ % update_count];
        for (SymbolRow& row : update.symbols) {
            std::string key = row.sym.str();
            rows.insert_or_assign(std::move(key), std::move(row));
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * rows_per_update));
}

// From text to state: decode, then apply.
void BM_apply_ws_message_update(benchmark::State& state) {
    SharedApp shared(100);
    loaded(shared);
    FeedDecoder decoder;
    std::size_t next = 0;
    for (auto _ : state) apply_ws_message(shared, decoder, fixture().update_texts[next++ % update_count]);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * rows_per_update));
}

BENCHMARK(BM_apply_update);
BENCHMARK(BM_copy_update);
BENCHMARK(BM_bare_table_store);
BENCHMARK(BM_bare_map_store);
BENCHMARK(BM_apply_ws_message_update);
BENCHMARK(BM_cold_apply_update)->Arg(50)->Arg(2000)->Iterations(200);
BENCHMARK(BM_cold_bare_map_store)->Arg(50)->Arg(2000)->Iterations(200);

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
        const double apply = rate("BM_apply_update"), bare = rate("BM_bare_table_store");
        const double map = rate("BM_bare_map_store"), copy = rate("BM_copy_update");
        const double text = rate("BM_apply_ws_message_update");
        std::printf("\nupdates of %zu rows into %zu symbols, rows/s:\n", rows_per_update, symbol_count);
        std::printf("  apply_message (incl. message copy)  %12.0f\n", apply);
        std::printf("  bare table stores (incl. copy)      %12.0f   apply/bare %.2f\n", bare, bare > 0 ? apply / bare : 0);
        std::printf("  message copy alone                  %12.0f\n", copy);
        std::printf("  bare map-node stores (incl. copy)   %12.0f   table/map %.2f\n", map, map > 0 ? bare / map : 0);
        std::printf("  apply_ws_message from text          %12.0f\n", text);
        for (const char* rows : {"50", "2000"}) {
            const double cold = rate(std::string("BM_cold_apply_update/") + rows + "/iterations:200");
            const double cold_map = rate(std::string("BM_cold_bare_map_store/") + rows + "/iterations:200");
            std::printf("updates of %s rows after the caches were swept, rows/s:\n", rows);
            std::printf("  apply_message                       %12.0f\n", cold);
            std::printf("  bare map-node stores                %12.0f   apply/map %.2f\n", cold_map,
                        cold_map > 0 ? cold / cold_map : 0);
        }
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
