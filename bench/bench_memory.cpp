// Resident memory per symbol after a snapshot of 100,000 and 1,000,000 symbols, beside
// the same rows kept one hash-map node per symbol (the layout before) in the same run.
// Each measurement runs in a child process of its own, so neither sees the other's
// heap: the child makes the rows, takes the resident size, applies a snapshot of a
// deep copy of them (as decoding a snapshot text gives them), frees the message and
// what the allocator holds free, and takes the resident size again. The growth, per
// symbol, is the figure; the heap bytes in use are printed beside it.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "map_frame_baseline.hpp"
#include "market_rows.hpp"
#include "state/apply.hpp"

namespace {

using vornel::SymbolRow;

struct Usage {
    double resident = 0;  // bytes
    double heap = 0;      // bytes in use by the allocator
};

Usage usage_now() {
    malloc_trim(0);
    Usage usage;
    long pages = 0, resident_pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident_pages) != 2) resident_pages = 0;
        std::fclose(f);
    }
    usage.resident = static_cast<double>(resident_pages) * static_cast<double>(sysconf(_SC_PAGESIZE));
    const struct mallinfo2 info = mallinfo2();
    usage.heap = static_cast<double>(info.uordblks + info.hblkhd);
    return usage;
}

// Runs `keep(rows)` in a child process and returns what the kept rows cost there, per
// symbol. `keep` builds the layout from the rows and must hold it until it returns
// the usage it measured.
template <class Keep>
Usage per_symbol_in_child(std::size_t count, Keep keep) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return {};
    const pid_t child = fork();
    if (child == 0) {
        close(pipe_fds[0]);
        const std::vector<SymbolRow> rows = vornel::bench::market_rows(count);
        const Usage before = usage_now();
        const Usage after = keep(rows);
        const Usage per{(after.resident - before.resident) / static_cast<double>(count),
                        (after.heap - before.heap) / static_cast<double>(count)};
        const ssize_t written = write(pipe_fds[1], &per, sizeof per);
        _exit(written == sizeof per ? 0 : 1);
    }
    close(pipe_fds[1]);
    Usage per;
    const ssize_t got = read(pipe_fds[0], &per, sizeof per);
    close(pipe_fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (got != sizeof per || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    return per;
}

std::map<std::string, Usage>& results() {
    static std::map<std::string, Usage> r;
    return r;
}

void report(benchmark::State& state, const std::string& name, const Usage& per) {
    state.counters["resident_bytes_per_symbol"] = per.resident;
    state.counters["heap_bytes_per_symbol"] = per.heap;
    results()[name + "/" + std::to_string(state.range(0))] = per;
}

// The program's path: a snapshot message applied to the shared App.
void BM_rows_by_symbol(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    Usage per;
    for (auto _ : state) {
        per = per_symbol_in_child(count, [](const std::vector<SymbolRow>& rows) {
            vornel::SharedApp shared(50);
            vornel::apply_message(shared, vornel::Snapshot{rows});
            return usage_now();
        });
    }
    report(state, "table", per);
}

// Baseline: the same rows moved into a map of row nodes, as a snapshot was kept before.
void BM_map_of_row_nodes(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    Usage per;
    for (auto _ : state) {
        per = per_symbol_in_child(count, [](const std::vector<SymbolRow>& rows) {
            vornel::bench::RowMap map;
            {
                vornel::Snapshot message{rows};
                map.reserve(message.symbols.size());
                for (SymbolRow& row : message.symbols) {
                    std::string key = row.sym.str();
                    map.insert_or_assign(std::move(key), std::move(row));
                }
            }
            return usage_now();
        });
    }
    report(state, "map", per);
}

BENCHMARK(BM_rows_by_symbol)->Arg(100'000)->Arg(1'000'000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_map_of_row_nodes)->Arg(100'000)->Arg(1'000'000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    std::printf("\nmemory per symbol after a snapshot (resident growth; heap bytes in use):\n");
    for (const char* symbols : {"100000", "1000000"}) {
        const Usage table = results()[std::string("table/") + symbols];
        const Usage map = results()[std::string("map/") + symbols];
        std::printf("%9s symbols   rows_by_symbol %6.0f B (heap %6.0f B)   map of row nodes %6.0f B (heap %6.0f B)\n",
                    symbols, table.resident, table.heap, map.resident, map.heap);
    }
    benchmark::Shutdown();
    return 0;
}
