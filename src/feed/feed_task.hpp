#pragma once
// Starting the detached feed task on the runtime.
#include <string>

#include <boost/asio/io_context.hpp>

#include "state/app.hpp"

namespace vornel {
// Runs ws_consumer_loop(app, url) as a detached task on `io`.
void start_ws_feed(boost::asio::io_context& io, AppHandle app, std::string url);
// Runs quic_consumer_loop(quic_url, api_key, app) as a detached task on `io`.
void start_quic_feed(boost::asio::io_context& io, AppHandle app, std::string quic_url, std::string api_key);
}  // namespace vornel
