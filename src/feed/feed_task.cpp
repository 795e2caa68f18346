#include "feed/feed_task.hpp"

#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include "feed/quic/client.hpp"
#include "feed/ws/client.hpp"

namespace vornel {
// Detached: the task's end is never waited for; it ends when `io` is destroyed.
void start_ws_feed(boost::asio::io_context& io, AppHandle app, std::string url) {
    boost::asio::co_spawn(io, ws_consumer_loop(std::move(app), std::move(url)), boost::asio::detached);
}

// The connection's packet processing and the loop share one strand, so the
// runtime's worker threads never run two parts of it at once.
void start_quic_feed(boost::asio::io_context& io, AppHandle app, std::string quic_url, std::string api_key) {
    boost::asio::co_spawn(boost::asio::make_strand(io),
                          quic_consumer_loop(std::move(quic_url), std::move(api_key), std::move(app)),
                          boost::asio::detached);
}
}  // namespace vornel
