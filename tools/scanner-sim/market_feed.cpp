#include "market_feed.hpp"

#include <variant>

#include "feed/encode.hpp"

namespace vornel::sim {

std::chrono::nanoseconds tick_interval(const FeedPlan& plan) {
    if (!(plan.rate > 0.0)) return std::chrono::nanoseconds{0};
    return std::chrono::nanoseconds{static_cast<std::int64_t>(1e9 / plan.rate)};
}

FeedText feed_text(const WsMessage& message) {
    const std::size_t rows = std::visit(
        [](const auto& m) -> std::size_t {
            if constexpr (requires { m.symbols; }) return m.symbols.size();
            else return 0;
        },
        message);
    return FeedText{encode_ws_message(message), rows};
}

std::vector<FeedText> opening_texts(MarketFeed& feed) {
    std::vector<FeedText> texts;
    texts.push_back(feed_text(market_snapshot(feed.market)));
    texts.push_back(feed_text(market_afterhours(feed.market)));
    return texts;
}

std::vector<FeedText> tick_texts(MarketFeed& feed) {
    feed.tick += 1;
    std::vector<FeedText> texts;
    const auto changed = step_market(feed.market);
    texts.push_back(feed_text(market_update(feed.market, changed)));
    if (feed.plan.afterhours_every > 0 && feed.tick % feed.plan.afterhours_every == 0)
        texts.push_back(feed_text(market_afterhours(feed.market)));
    if (feed.plan.ping_every > 0 && feed.tick % feed.plan.ping_every == 0) texts.push_back(feed_text(Ping{}));
    return texts;
}

}  // namespace vornel::sim
