#include "feed/feed_task.hpp"

// Placeholder until the QUIC transport lands: the feed task does nothing yet.
namespace vornel {
void start_quic_feed(boost::asio::io_context&, AppHandle, std::string, std::string) {}
}  // namespace vornel
