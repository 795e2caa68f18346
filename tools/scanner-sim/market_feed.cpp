#include "market_feed.hpp"

#include <string_view>
#include <variant>

#include "feed_server/encode.hpp"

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

// Rows row_at(0) .. row_at(count - 1) as texts of at most `max_bytes` each (a row longer
// than that goes alone): the first text of type `first`, the others updates, each written
// as encode_ws_message writes the message, straight from the rows.
template <class RowAt>
std::vector<FeedText> row_texts(std::size_t count, RowAt row_at, std::string_view first, std::size_t max_bytes) {
    constexpr std::string_view close = "]}";
    std::vector<FeedText> texts;
    FeedText text;
    auto open = [&](std::string_view type) {
        text.text = "{\"type\":\"";
        text.text += type;
        text.text += "\",\"symbols\":[";
        text.rows = 0;
    };
    open(first);
    std::string row_text;
    for (std::size_t i = 0; i < count; ++i) {
        row_text.clear();
        encode_symbol_row(row_at(i), row_text);
        if (text.rows > 0 && text.text.size() + 1 + row_text.size() + close.size() > max_bytes) {
            text.text += close;
            texts.push_back(std::move(text));
            open("update");
        }
        if (text.rows > 0) text.text += ',';
        text.text += row_text;
        ++text.rows;
    }
    text.text += close;
    texts.push_back(std::move(text));
    return texts;
}

}  // namespace

std::vector<FeedText> market_texts(const Market& market, std::size_t max_bytes) {
    return row_texts(
        market.rows.size(), [&](std::size_t i) -> const SymbolRow& { return market.rows[i]; }, "snapshot", max_bytes);
}

std::vector<FeedText> opening_texts(MarketFeed& feed) {
    std::vector<FeedText> texts = market_texts(feed.market);
    texts.push_back(feed_text(market_afterhours(feed.market)));
    return texts;
}

std::vector<FeedText> tick_texts(MarketFeed& feed, std::size_t max_update_bytes) {
    feed.tick += 1;
    const auto changed = step_market(feed.market);
    std::vector<FeedText> texts = row_texts(
        changed.size(), [&](std::size_t i) -> const SymbolRow& { return feed.market.rows.at(changed[i]); }, "update",
        max_update_bytes);
    if (feed.plan.afterhours_every > 0 && feed.tick % feed.plan.afterhours_every == 0)
        texts.push_back(feed_text(market_afterhours(feed.market)));
    if (feed.plan.ping_every > 0 && feed.tick % feed.plan.ping_every == 0) texts.push_back(feed_text(Ping{}));
    return texts;
}

std::vector<WsMessage> opening_messages(MarketFeed& feed) {
    std::vector<WsMessage> messages;
    messages.emplace_back(market_snapshot(feed.market));
    messages.emplace_back(market_afterhours(feed.market));
    return messages;
}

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

}  // namespace vornel::sim
