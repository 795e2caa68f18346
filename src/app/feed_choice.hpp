#pragma once
// Which feed task to start, and with what, from the settings.
#include <string>
#include <variant>

#include <boost/asio/io_context.hpp>

#include "app/args.hpp"
#include "state/app.hpp"

namespace vornel {

struct WsFeed {
    std::string url;  // the connection URL, API key included
    friend bool operator==(const WsFeed&, const WsFeed&) = default;
};
struct QuicFeed {
    std::string quic_url;
    std::string api_key;  // empty when none was given
    friend bool operator==(const QuicFeed&, const QuicFeed&) = default;
};
using FeedChoice = std::variant<WsFeed, QuicFeed>;

// QUIC when `protocol` is exactly "quic" (byte-wise, case-sensitive), else WebSocket.
FeedChoice choose_feed(const Args& args);

// Starts the chosen feed task, detached, on `io`, with its own reference to `app`.
void start_feed(boost::asio::io_context& io, AppHandle app, FeedChoice choice);

}  // namespace vornel
