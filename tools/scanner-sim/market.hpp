#pragma once
// A simulated market a trader would find plausible: ticker-like symbols with
// company-like names and the usual sectors, prices that random-walk from a
// previous close, and volumes, trades, dollar volume, relative volume and
// volume per minute that grow together. Nothing here knows a transport: the
// endpoints turn the messages into texts with encode_ws_message.
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "state/rows.hpp"
#include "state/ws_message.hpp"

namespace vornel::sim {

inline constexpr std::size_t kMaxMarketSymbols = 1'000'000;

struct MarketConfig {
    std::size_t symbols = 5000;  // 1 .. kMaxMarketSymbols
    std::uint64_t seed = 1;
    std::size_t batch_rows = 0;  // rows that change per tick; 0 picks about 2% of the symbols
};

// Hidden figures of one symbol that drive its row.
struct SymbolModel {
    double prev_close = 0.0;
    double open = 0.0;
    double volatility = 0.0;        // standard deviation of one tick's relative move
    double avg_daily_volume = 0.0;  // the "usual" volume of a full session
    double shares = 0.0;            // shares outstanding (market cap = shares * last)
    double trade_size = 100.0;      // average shares per trade
    bool priced = true;             // false while the symbol has not traded today
};

struct Market {
    MarketConfig config;
    std::vector<SymbolRow> rows;
    std::vector<SymbolModel> models;
    std::mt19937_64 rng;
    std::uint64_t ticks = 0;
    double session_minutes = 30.0;       // simulated minutes since the open; one tick is one simulated second
    std::vector<std::uint64_t> touched;  // tick at which each row last changed, to pick distinct rows
};

// A market of `config.symbols` symbols (clamped to 1 .. kMaxMarketSymbols),
// the same for the same seed.
Market make_market(const MarketConfig& config);

// Rows that change per tick with this configuration.
std::size_t rows_per_tick(const MarketConfig& config);

// Moves the market on by one tick and returns the indices of the rows that
// changed, in ascending order and without repeats.
std::vector<std::size_t> step_market(Market& market);

Snapshot market_snapshot(const Market& market);
Update market_update(const Market& market, const std::vector<std::size_t>& changed);
// Up to `count` after-hours gainers: priced symbols with an after-hours move,
// the largest gain first.
AfterHoursGainers market_afterhours(Market& market, std::size_t count = 20);

}  // namespace vornel::sim
