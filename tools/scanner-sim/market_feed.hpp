#pragma once
// The feed of the simulated market for one connection, as texts: a snapshot
// and an after-hours list first, then on every tick an update of the rows
// that changed, now and then a new after-hours list and a ping. Any
// transport sends these texts as they are.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "market.hpp"

namespace vornel::sim {

struct FeedPlan {
    double rate = 10.0;                    // ticks per second; 0 sends the next tick as soon as the last one is out
    std::uint64_t afterhours_every = 300;  // ticks between after-hours lists
    std::uint64_t ping_every = 50;         // ticks between pings
};

struct FeedText {
    std::string text;
    std::size_t rows = 0;  // rows the message carries
};

struct MarketFeed {
    Market market;  // this connection's own copy: every connection sees the same market for the same seed
    FeedPlan plan;
    std::uint64_t tick = 0;
};

// The time between two ticks; zero when the rate is 0 (as fast as possible).
std::chrono::nanoseconds tick_interval(const FeedPlan& plan);

// The most bytes of one text of the opening market: well within what both transports
// carry in one message (QUIC feed messages at most 2,000,000 bytes, WebSocket messages
// 64 MiB), and no longer than the updates of a large market, so the opening does not
// make a client keep larger buffers than the feed that follows it.
inline constexpr std::size_t kMaxMarketTextBytes = std::size_t{128} * 1024;

// The most bytes of one update text of a tick. A tick of a very large market (20,000
// rows at 1,000,000 symbols, about 4 MB of text) goes as several updates, each well
// within a QUIC feed message.
inline constexpr std::size_t kMaxUpdateTextBytes = std::size_t{1024} * 1024;

// The whole market as texts of at most `max_bytes` each (a row longer than that goes
// alone): a snapshot of its first rows, then updates that add the rest, in market order.
// A small market is one snapshot. Written from the market's rows without copying them.
std::vector<FeedText> market_texts(const Market& market, std::size_t max_bytes = kMaxMarketTextBytes);

// What a connection gets first: the market (market_texts) and an after-hours list.
std::vector<FeedText> opening_texts(MarketFeed& feed);

// The texts of the next tick: the changed rows as updates of at most `max_update_bytes`
// each (one update but in a very large market), then an after-hours list or a ping when
// one is due.
std::vector<FeedText> tick_texts(MarketFeed& feed, std::size_t max_update_bytes = kMaxUpdateTextBytes);

// A text with the message it carries, for a server that must know what each one
// does to the client's rows (the chaos player).
struct FeedPart {
    FeedText text;
    WsMessage message;
};

// The same texts as opening_texts and tick_texts (the same parts, the same market
// moves), each with its message.
std::vector<FeedPart> opening_parts(MarketFeed& feed);
std::vector<FeedPart> tick_parts(MarketFeed& feed);

// `rows` as parts of at most kMaxMarketTextBytes each: a snapshot of the first rows
// (a snapshot replaces every row), then updates that add the rest.
std::vector<FeedPart> snapshot_parts(const std::vector<SymbolRow>& rows);

// One message as a text, with its row count.
FeedText feed_text(const WsMessage& message);

}  // namespace vornel::sim
