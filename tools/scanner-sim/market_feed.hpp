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

// What a connection gets first: the snapshot and an after-hours list.
std::vector<WsMessage> opening_messages(MarketFeed& feed);
std::vector<FeedText> opening_texts(MarketFeed& feed);

// The messages of the next tick: the update, then an after-hours list or a ping when one is due.
std::vector<WsMessage> tick_messages(MarketFeed& feed);
std::vector<FeedText> tick_texts(MarketFeed& feed);

// One message as a text, with its row count.
FeedText feed_text(const WsMessage& message);

}  // namespace vornel::sim
