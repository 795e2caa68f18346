// Decoding speed of feed texts: decode_ws_message beside a bare validating
// simdjson DOM parse of the same text (the floor: the decoder checks the same
// text exactly as strictly, and makes rows too) and beside nlohmann::json
// parse-and-convert into the same rows (a named alternative: what most C++ code
// would do).
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <simdjson.h>

#include "feed/decode.hpp"
#include "feed_server/encode.hpp"
#include "floor_report.hpp"
#include "market_rows.hpp"

namespace {

using namespace vornel;

// Encoded once, on the first call, and kept for the whole run. The benchmarks take the reference
// before their loops start, so building the text is not timed and all three decoders read
// identical bytes.
const std::string& snapshot_text() {
    static const std::string text = encode_ws_message(Snapshot{bench::market_rows(5000)});
    return text;
}

const std::string& update_text() {
    // The lambda keeps the symbol list local to the one-time build; only the encoded text outlives
    // it.
    static const std::string text = [] {
        const std::vector<std::string> symbols = bench::market_symbols(5000);
        return encode_ws_message(Update{bench::market_update(symbols, 50, 99)});
    }();
    return text;
}

// Any argument other than 0 selects the update, so the registrations below must keep to 0 and 1.
const std::string& text_named(int which) { return which == 0 ? snapshot_text() : update_text(); }

void BM_decode_ws_message(benchmark::State& state) {
    const std::string& text = text_named(static_cast<int>(state.range(0)));
    FeedDecoder decoder;
    for (auto _ : state) {
        Result<WsMessage> message = decode_ws_message(decoder, text);
        if (!message) state.SkipWithError(message.error().text.c_str());
        benchmark::DoNotOptimize(message);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// What the feed does with a text: the same decoding, a snapshot's rows stored in a table.
void BM_decode_feed_message(benchmark::State& state) {
    const std::string& text = text_named(static_cast<int>(state.range(0)));
    FeedDecoder decoder;
    for (auto _ : state) {
        Result<FeedMessage> message = decode_feed_message(decoder, text);
        if (!message) state.SkipWithError(message.error().text.c_str());
        benchmark::DoNotOptimize(message);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// The same copy into a padded buffer and the same validating parse, no rows.
void BM_bare_simdjson_parse(benchmark::State& state) {
    const std::string& text = text_named(static_cast<int>(state.range(0)));
    // Kept outside the loop so that its buffers are reused between iterations, leaving parsing
    // rather than allocation as the main cost.
    simdjson::dom::parser parser;
    for (auto _ : state) {
        simdjson::dom::element root;
        // The last argument lets simdjson copy the text into a buffer with the padding it needs
        // past the end, which a std::string does not promise.
        if (parser.parse(text.data(), text.size(), true).get(root)) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(root);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// The usual nlohmann code: parse to a DOM, then read each field by key.
template <class T>
std::optional<T> optional_field(const nlohmann::json& row, const char* key) {
    // One lookup serves both the test and the read. A missing key and an explicit null both give
    // nullopt, which stays distinct from a real 0 or empty string.
    const auto found = row.find(key);
    if (found == row.end() || found->is_null()) return std::nullopt;
    return found->get<T>();
}

// Required fields go through at(), which throws if the key is absent; optional ones fall back to
// nullopt.
SymbolRow symbol_row_from(const nlohmann::json& j) {
    SymbolRow row;
    row.sym = j.at("sym").get<std::string>();
    row.name = optional_field<std::string>(j, "name");
    row.last = j.at("last").get<double>();
    row.chg = optional_field<double>(j, "chg");
    row.vol = j.at("vol").get<std::int64_t>();
    row.rvol = optional_field<double>(j, "rvol");
    row.float_ = optional_field<std::int64_t>(j, "float");
    row.gap = optional_field<double>(j, "gap");
    row.hod = j.at("hod").get<double>();
    row.hodc = j.at("hodc").get<std::uint32_t>();
    row.dvol = j.at("dvol").get<double>();
    row.mcap = optional_field<double>(j, "mcap");
    row.sector = optional_field<std::string>(j, "sector");
    row.tc = j.at("tc").get<std::int64_t>();
    row.vpm = j.at("vpm").get<std::int64_t>();
    return row;
}

void BM_nlohmann_parse_and_convert(benchmark::State& state) {
    const std::string& text = text_named(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // The DOM is built and destroyed in each iteration, so its allocations are part of the
        // measured cost.
        const nlohmann::json document = nlohmann::json::parse(text);
        std::vector<SymbolRow> rows;
        const nlohmann::json& symbols = document.at("symbols");
        rows.reserve(symbols.size());
        for (const nlohmann::json& row : symbols) rows.push_back(symbol_row_from(row));
        benchmark::DoNotOptimize(rows);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Arguments: 0 the 5,000-row snapshot, 1 the 50-row update.
BENCHMARK(BM_decode_ws_message)->Arg(0)->Arg(1);
BENCHMARK(BM_decode_feed_message)->Arg(0)->Arg(1);
BENCHMARK(BM_bare_simdjson_parse)->Arg(0)->Arg(1);
BENCHMARK(BM_nlohmann_parse_and_convert)->Arg(0)->Arg(1);

// Each decode figure as a ratio to the baselines measured in this same run. The bare
// parse is the floor (decoding validates the same text as strictly and does more): a
// decode faster than it is said to beat it, as the floor then bounds nothing.
void print_ratios(const bench::FloorReporter& reporter) {
    std::printf("\n%-10s %12s %12s %12s %14s %14s\n", "text", "decode MB/s", "simdjson", "nlohmann", "decode/bare",
                "decode/nlohm");
    for (const auto& [arg, label] : {std::pair{"0", "snapshot"}, std::pair{"1", "update"}}) {
        const double decode = reporter.bytes_per_second("BM_decode_ws_message/" + std::string(arg));
        const double bare = reporter.bytes_per_second("BM_bare_simdjson_parse/" + std::string(arg));
        const double nlohmann = reporter.bytes_per_second("BM_nlohmann_parse_and_convert/" + std::string(arg));
        std::printf("%-10s %12.1f %12.1f %12.1f %14.2f %14.2f%s\n", label, decode / 1e6, bare / 1e6, nlohmann / 1e6,
                    bare > 0 ? decode / bare : 0.0, nlohmann > 0 ? decode / nlohmann : 0.0,
                    bare > 0 && decode > bare ? "   decode BEATS the bare parse: that floor bounds nothing" : "");
    }
    for (const auto& [arg, label] : {std::pair{"0", "snapshot"}, std::pair{"1", "update"}}) {
        const double feed = reporter.bytes_per_second("BM_decode_feed_message/" + std::string(arg));
        const double bare = reporter.bytes_per_second("BM_bare_simdjson_parse/" + std::string(arg));
        std::printf("%-10s %12.1f MB/s decoded as the feed does (a snapshot into its table), %.2fx the bare parse\n", label,
                    feed / 1e6, bare > 0 ? feed / bare : 0.0);
    }
    std::printf("texts: snapshot %zu bytes (5000 rows), update %zu bytes (50 rows)\n", snapshot_text().size(),
                update_text().size());
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    bench::FloorReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_ratios(reporter);
    benchmark::Shutdown();
    return 0;
}
