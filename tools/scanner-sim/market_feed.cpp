/*
 * Turns the simulated market into the messages one connection receives, split into texts of
 * limited size. row_texts does the splitting and writes the JSON; with_messages goes over the same
 * rows again to pair each text with its message. The opening and each tick come in two forms,
 * texts alone or parts with messages, which move the market in the same way. Each call draws from
 * the feed's market, so take the opening once, before the ticks, and use only one form for any
 * given step.
 */
#include "market_feed.hpp"

#include <string_view>
#include <utility>
#include <variant>

#include "feed_server/encode.hpp"

namespace vornel::sim {

std::chrono::nanoseconds tick_interval(const FeedPlan& plan) {
    // Written as a negation so that a NaN rate gives zero too, as a negative one does. A rate of
    // 10 gives 100,000,000 ns.
    if (!(plan.rate > 0.0)) return std::chrono::nanoseconds{0};
    return std::chrono::nanoseconds{static_cast<std::int64_t>(1e9 / plan.rate)};
}

FeedText feed_text(const WsMessage& message) {
    const std::size_t rows = std::visit(
        [](const auto& m) -> std::size_t {
            // Decided by the message type at compile time: one without a `symbols` member counts
            // as zero rows.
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
    constexpr std::string_view kClose = "]}";
    std::vector<FeedText> texts;
    FeedText text;
    auto open = [&](std::string_view type) {
        text.text = "{\"type\":\"";
        text.text += type;
        text.text += "\",\"symbols\":[";
        text.rows = 0;
    };
    // Opened before the loop, so even zero rows give one complete text with an empty list.
    open(first);
    std::string row_text;
    for (std::size_t i = 0; i < count; ++i) {
        row_text.clear();
        encode_symbol_row(row_at(i), row_text);
        // Counts the comma and the closing brackets, so a finished text stays within the limit.
        // The test for rows > 0 lets an oversized row into an empty text instead of closing empty
        // ones forever.
        if (text.rows > 0 && text.text.size() + 1 + row_text.size() + kClose.size() > max_bytes) {
            text.text += kClose;
            texts.push_back(std::exchange(text, FeedText{}));
            open("update");
        }
        if (text.rows > 0) text.text += ',';
        text.text += row_text;
        ++text.rows;
    }
    text.text += kClose;
    texts.push_back(std::move(text));
    return texts;
}

// Each text of row_texts with the message it carries: the first a snapshot when
// `snapshot_first`, the others updates.
template <class RowAt>
std::vector<FeedPart> with_messages(std::vector<FeedText> texts, RowAt row_at, bool snapshot_first) {
    std::vector<FeedPart> parts;
    parts.reserve(texts.size());
    // Runs on across the texts: if the first holds 300 rows, the second starts at row 300. row_at
    // must still return the rows the texts were written from.
    std::size_t next = 0;
    for (auto& text : texts) {
        std::vector<SymbolRow> rows;
        rows.reserve(text.rows);
        for (std::size_t i = 0; i < text.rows; ++i) rows.push_back(row_at(next++));
        WsMessage message =
            parts.empty() && snapshot_first ? WsMessage{Snapshot{std::move(rows)}} : WsMessage{Update{std::move(rows)}};
        // The text is moved only here, after its row count has been used above.
        parts.push_back(FeedPart{std::move(text), std::move(message)});
    }
    return parts;
}

void add_message(std::vector<FeedPart>& parts, WsMessage message) {
    // Encoded first, because the next line moves the message away.
    FeedText text = feed_text(message);
    parts.push_back(FeedPart{std::move(text), std::move(message)});
}

// What a tick sends beside its updates: an after-hours list and a ping, each when due.
std::vector<WsMessage> tick_extras(MarketFeed& feed) {
    std::vector<WsMessage> extras;
    // Ticks count from 1, so with 300 the first list comes at tick 300, not at the start. Zero
    // turns the list off and is tested first, as a remainder by zero is undefined. Runs after
    // step_market, which keeps the draws in the same order for both forms of a tick.
    if (feed.plan.afterhours_every > 0 && feed.tick % feed.plan.afterhours_every == 0)
        extras.emplace_back(market_afterhours(feed.market));
    if (feed.plan.ping_every > 0 && feed.tick % feed.plan.ping_every == 0) extras.emplace_back(Ping{});
    return extras;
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
    // May be empty when the picked symbols have not opened; the tick then still sends one update
    // without rows.
    const auto changed = step_market(feed.market);
    std::vector<FeedText> texts = row_texts(
        changed.size(), [&](std::size_t i) -> const SymbolRow& { return feed.market.rows.at(changed[i]); }, "update",
        max_update_bytes);
    for (const auto& extra : tick_extras(feed)) texts.push_back(feed_text(extra));
    return texts;
}

std::vector<FeedPart> opening_parts(MarketFeed& feed) {
    // Uses the same size limit as the default of market_texts, so the texts match those of
    // opening_texts.
    std::vector<FeedPart> parts = snapshot_parts(feed.market.rows);
    add_message(parts, market_afterhours(feed.market));
    return parts;
}

std::vector<FeedPart> tick_parts(MarketFeed& feed) {
    feed.tick += 1;
    const auto changed = step_market(feed.market);
    // Maps a position in the list of changes to its market row. The explicit reference return type
    // avoids copying a row at each call.
    const auto row_at = [&](std::size_t i) -> const SymbolRow& { return feed.market.rows.at(changed[i]); };
    std::vector<FeedPart> parts =
        with_messages(row_texts(changed.size(), row_at, "update", kMaxUpdateTextBytes), row_at, false);
    for (auto& extra : tick_extras(feed)) add_message(parts, std::move(extra));
    return parts;
}

std::vector<FeedPart> snapshot_parts(const std::vector<SymbolRow>& rows) {
    const auto row_at = [&](std::size_t i) -> const SymbolRow& { return rows[i]; };
    return with_messages(row_texts(rows.size(), row_at, "snapshot", kMaxMarketTextBytes), row_at, true);
}

}  // namespace vornel::sim
