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

namespace {

std::vector<FeedText> texts_of(const std::vector<WsMessage>& messages) {
    std::vector<FeedText> texts;
    texts.reserve(messages.size());
    for (const auto& message : messages) texts.push_back(feed_text(message));
    return texts;
}

}  // namespace

std::vector<WsMessage> opening_messages(MarketFeed& feed) {
    std::vector<WsMessage> messages;
    messages.emplace_back(market_snapshot(feed.market));
    messages.emplace_back(market_afterhours(feed.market));
    return messages;
}

std::vector<FeedText> opening_texts(MarketFeed& feed) { return texts_of(opening_messages(feed)); }

std::vector<WsMessage> tick_messages(MarketFeed& feed) {
    feed.tick += 1;
    std::vector<WsMessage> messages;
    const auto changed = step_market(feed.market);
    messages.emplace_back(market_update(feed.market, changed));
    if (feed.plan.afterhours_every > 0 && feed.tick % feed.plan.afterhours_every == 0)
        messages.emplace_back(market_afterhours(feed.market));
    if (feed.plan.ping_every > 0 && feed.tick % feed.plan.ping_every == 0) messages.emplace_back(Ping{});
    return messages;
}

std::vector<FeedText> tick_texts(MarketFeed& feed) { return texts_of(tick_messages(feed)); }

}  // namespace vornel::sim
