#pragma once
// The WebSocket endpoint of the simulator (ws, or wss with a certificate).
#include <cstdint>

#include <boost/asio/io_context.hpp>

#include "result.hpp"
#include "sim_context.hpp"

namespace vornel::sim {

// Binds and listens at once (so a port in use is reported here, before
// anything runs), then accepts connections on `io`. Returns the bound port.
// `sim` must outlive `io`'s run.
Result<std::uint16_t> start_ws_endpoint(boost::asio::io_context& io, SimContext& sim);

}  // namespace vornel::sim
