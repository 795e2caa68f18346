/*
 * Picks the feed from the settings, then hands the chosen strings by move to the start function
 * that matches the variant's alternative.
 */
#include "app/feed_choice.hpp"

#include "app/connection_url.hpp"
#include "feed/feed_task.hpp"

namespace vornel {

FeedChoice choose_feed(const Args& args) {
    // The key stays a separate field here, while the WebSocket choice carries it inside its URL.
    if (args.protocol == "quic") return QuicFeed{args.quic_url, args.api_key.value_or(std::string{})};
    return WsFeed{connection_url(args.url, args.api_key)};
}

void start_feed(boost::asio::io_context& io, AppHandle app, FeedChoice choice) {
    if (auto* quic = std::get_if<QuicFeed>(&choice)) {
        start_quic_feed(io, std::move(app), std::move(quic->quic_url), std::move(quic->api_key));
    } else {
        start_ws_feed(io, std::move(app), std::move(std::get<WsFeed>(choice).url));
    }
}

}  // namespace vornel
