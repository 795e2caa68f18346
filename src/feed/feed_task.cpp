#include "feed/feed_task.hpp"

#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "feed/ws/client.hpp"

namespace vornel {
// Detached: the task's end is never waited for; it ends when `io` is destroyed.
void start_ws_feed(boost::asio::io_context& io, AppHandle app, std::string url) {
    boost::asio::co_spawn(io, ws_consumer_loop(std::move(app), std::move(url)), boost::asio::detached);
}
}  // namespace vornel
