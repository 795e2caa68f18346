#pragma once
// TCP keepalive on the WebSocket client's socket (WsKeepalive: idle, interval,
// probes). Kept apart from the Beast client, which is slow to compile.
#include <boost/asio/ip/tcp.hpp>

#include "feed/ws/client.hpp"
#include "result.hpp"

namespace vornel {

// The kernel probes a quiet connection and fails it when the path is dead;
// data of ours left unacknowledged just as long fails it too (the probes wait
// while such data is outstanding). A failure names the socket option refused.
Status enable_keepalive(boost::asio::ip::tcp::socket& socket, const WsKeepalive& keepalive);

}  // namespace vornel
