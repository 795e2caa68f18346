#include "feed/feed_task.hpp"

// Placeholder until the WebSocket transport lands: the feed task does nothing yet.
namespace vornel {
void start_ws_feed(boost::asio::io_context&, AppHandle, std::string) {}
}  // namespace vornel
