#pragma once
// The WebSocket feed client: one connection to the scanner service at a time,
// every received message applied to App, `connected` kept true exactly while
// a connection is up, and a new attempt 5 seconds after every failure or close.
#include <chrono>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "feed/host_lookup.hpp"
#include "feed/liveness.hpp"
#include "result.hpp"
#include "state/app.hpp"

namespace vornel {

// TCP keepalive on the connection: the kernel probes a connection that has
// been quiet for `idle`, every `interval`, and reports it dead after `probes`
// unanswered probes. A live server's kernel answers the probes, so a silent
// server stays connected; the client itself writes nothing.
struct WsKeepalive {
    std::chrono::seconds idle{10};
    std::chrono::seconds interval{5};
    int probes = 3;
    // How long a dead path may go unnoticed: also the limit for data of ours
    // left unacknowledged, which holds the probes back while it waits.
    std::chrono::seconds dead_after() const { return idle + interval * probes; }
};

// The service must prove it is alive: TCP keepalive finds a dead path, not a
// hung server or a proxy that stops forwarding (their kernels still answer).
// After `quiet` without progress (liveness.hpp: a whole frame, or 16 KiB of a
// message in progress) the client sends a Ping, which RFC 6455 obliges the
// service to answer; when there is still none `answer` after that, the
// attempt fails. A busy service is never pinged; a trickle of bytes is no
// progress.
using WsWatchdog = LivenessLimits;

struct WsClientOptions {
    // PEM file of the certificate authorities to trust for wss, instead of the
    // system's store. Empty (the program's setting): the system store.
    std::string ca_file;
    // An attempt (lookup, TCP connect, TLS and WebSocket handshakes) not done
    // by then fails. An established connection is watched by `watchdog`.
    std::chrono::milliseconds attempt_limit{std::chrono::seconds(30)};
    WsKeepalive keepalive;
    WsWatchdog watchdog;
    // The name lookup; empty: the system resolver.
    HostResolve resolve;
};

// Runs for ever (until the task is destroyed with its io_context): connect to
// `url` (ws or wss), apply every message, pause 5 s after every failure.
boost::asio::awaitable<void> ws_consumer_loop(AppHandle app, std::string url);
boost::asio::awaitable<void> ws_consumer_loop(AppHandle app, std::string url, WsClientOptions options);

// One attempt: connect, set `connected`, apply messages until the connection
// errs or ends, clear `connected`. Returns the reason the attempt ended.
// The attempt's lookup is its own (the loop shares one across attempts).
boost::asio::awaitable<Status> ws_connect_and_consume(AppHandle app, std::string url, WsClientOptions options);

}  // namespace vornel
