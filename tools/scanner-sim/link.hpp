#pragma once
// What the players of the simulator (scenario_play.hpp, chaos_play.hpp) play
// through: one open feed connection, whatever its transport. Each endpoint
// gives its connections a Link of its own:
//
//   awaitable<bool> send(const FeedText& text)       one feed message, counted for the record
//                                                     (SentCounts); false when the connection is gone
//   awaitable<bool> pause_until(time_point)          false when the connection is gone
//   awaitable<void> wait_gone()                      until the client has left
//   bool gone() const                                the client has left
//   awaitable<bool> trickle(const FeedText&, milliseconds every, uint64_t step_bytes)
//                                                     one feed message, `step_bytes` of it each `every`;
//                                                     false when the connection is gone
//   awaitable<bool> act(const Action&)               a scenario action of the transport's own
//                                                     (binary, ping, oversize, bigframe, garbage,
//                                                     part, finish, close, drop); false when the
//                                                     connection is to end
//   awaitable<bool> fault(const DrawnFault&)         a chaos fault of the transport's own, drawn
//                                                     whole (chaos.hpp): the link only carries it
//                                                     out; false when it ended the connection
#include <chrono>
#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include "market_feed.hpp"

namespace vornel::sim {

using LinkClock = std::chrono::steady_clock;

// What a connection's feed messages carried, for the record's "end" event.
struct SentCounts {
    std::uint64_t messages = 0, rows = 0, bytes = 0;

    void add(const FeedText& text) {
        messages += 1;
        rows += text.rows;
        bytes += text.text.size();
    }
};

// "messages=M rows=R bytes=B"
inline std::string sent_counts(const SentCounts& sent) {
    return "messages=" + std::to_string(sent.messages) + " rows=" + std::to_string(sent.rows) +
           " bytes=" + std::to_string(sent.bytes);
}

// "address:port", an IPv6 address in brackets: how the record names a client.
template <class Endpoint>
std::string endpoint_text(const Endpoint& endpoint) {
    const boost::asio::ip::address address = endpoint.address();
    const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
    return host + ":" + std::to_string(endpoint.port());
}

// The market until the connection ends: its opening, then a tick at the plan's
// rate (at once after the last one at rate 0). After a stall it carries on at the
// rate instead of sending a burst.
template <class Link>
boost::asio::awaitable<void> stream_market(Link& link, MarketFeed& feed) {
    for (const auto& text : opening_texts(feed))
        if (!co_await link.send(text)) co_return;
    const auto interval = tick_interval(feed.plan);
    auto next = LinkClock::now() + interval;
    for (;;) {
        if (interval.count() > 0) {
            if (!co_await link.pause_until(next)) co_return;
            next += interval;
            const auto now = LinkClock::now();
            if (next < now) next = now + interval;
        } else if (link.gone()) {
            co_return;
        }
        for (const auto& text : tick_texts(feed))
            if (!co_await link.send(text)) co_return;
    }
}

}  // namespace vornel::sim
