#pragma once
// The WebSocket feed client: one connection to the scanner service at a time,
// every received message applied to App, `connected` kept true exactly while
// a connection is up, and a new attempt 5 seconds after every failure or close.
#include <chrono>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "result.hpp"
#include "state/app.hpp"

namespace vornel {

inline constexpr std::chrono::seconds ws_reconnect_delay{5};

struct WsClientOptions {
    // PEM file of the certificate authorities to trust for wss, instead of the
    // system's store. Empty (the program's setting): the system store.
    std::string ca_file;
};

// Runs for ever (until the task is destroyed with its io_context): connect to
// `url` (ws or wss), apply every message, pause 5 s after every failure.
boost::asio::awaitable<void> ws_consumer_loop(AppHandle app, std::string url);
boost::asio::awaitable<void> ws_consumer_loop(AppHandle app, std::string url, WsClientOptions options);

// One attempt: connect, set `connected`, apply messages until the connection
// errs or ends, clear `connected`. Returns the reason the attempt ended.
boost::asio::awaitable<Status> ws_connect_and_consume(AppHandle app, std::string url, WsClientOptions options);

}  // namespace vornel
