#pragma once
// The scenario of one open connection (scenario.hpp), the same on every
// transport: the feed's own actions here, the transport's through its Link
// (link.hpp). The actions of the handshake (refuse, stall, deaf, and on QUIC
// a first bigframe) are the connection's plan (connection_plan.hpp), carried
// out by the endpoint before the connection opens.
#include <chrono>
#include <cstddef>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "link.hpp"
#include "market.hpp"
#include "market_feed.hpp"
#include "scenario.hpp"
#include "sim_context.hpp"

namespace vornel::sim {

// Plays `section` from action `first` on. Returns when the connection is to end.
template <class Link>
boost::asio::awaitable<void> play_section(Link& link, const SimContext& sim, const Section& section, std::size_t first = 0) {
    std::optional<MarketFeed> feed;
    const auto market_feed = [&]() -> MarketFeed& {
        if (!feed) feed.emplace(MarketFeed{sim.market, sim.options.plan, 0});
        return *feed;
    };
    for (std::size_t i = first; i < section.size(); ++i) {
        const Action& action = section[i];
        if (link.gone()) co_return;
        bool going = true;
        switch (action.kind) {
            case ActionKind::refuse:
            case ActionKind::stall:
            case ActionKind::deaf: break;  // played at the handshake
            case ActionKind::text: {
                // A named value: g++ 12 destroys a braced temporary inside a co_await expression twice.
                const FeedText text{action.payload, 0};
                going = co_await link.send(text);
                break;
            }
            case ActionKind::wait:
                going = co_await link.pause_until(LinkClock::now() + std::chrono::milliseconds(action.number));
                break;
            case ActionKind::silent: co_await link.wait_gone(); co_return;
            case ActionKind::snapshot: {
                const FeedText text = feed_text(market_snapshot(market_feed().market));
                going = co_await link.send(text);
                break;
            }
            case ActionKind::update: {
                MarketFeed& moving = market_feed();
                const auto changed = step_market(moving.market);
                const FeedText text = feed_text(market_update(moving.market, changed));
                going = co_await link.send(text);
                break;
            }
            case ActionKind::afterhours: {
                const FeedText text = feed_text(market_afterhours(market_feed().market));
                going = co_await link.send(text);
                break;
            }
            case ActionKind::market: co_await stream_market(link, market_feed()); co_return;
            case ActionKind::trickle: {
                const FeedText text = feed_text(market_snapshot(market_feed().market));
                going = co_await link.trickle(text, std::chrono::milliseconds(action.number), action.step_bytes);
                break;
            }
            case ActionKind::binary:
            case ActionKind::ping:
            case ActionKind::oversize:
            case ActionKind::bigframe:
            case ActionKind::garbage:
            case ActionKind::part:
            case ActionKind::finish:
            case ActionKind::close:
            case ActionKind::drop: going = co_await link.act(action); break;
        }
        if (!going) co_return;
    }
    // Out of actions: keep the connection open until the client leaves.
    co_await link.wait_gone();
}

}  // namespace vornel::sim
