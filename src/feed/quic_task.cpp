#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include "feed/feed_task.hpp"
#include "feed/quic/client.hpp"

namespace vornel {

// The connection's packet processing and the loop share one strand, so the
// runtime's worker threads never run two parts of it at once.
void start_quic_feed(boost::asio::io_context& io, AppHandle app, std::string quic_url, std::string api_key) {
    boost::asio::co_spawn(boost::asio::make_strand(io),
                          quic_consumer_loop(std::move(quic_url), std::move(api_key), std::move(app)),
                          boost::asio::detached);
}

}  // namespace vornel
