#pragma once
// The chaos of one open connection, the same on every transport: the market
// with a fault every so often (see chaos.hpp), played through the
// connection's Link (link.hpp). The market opens and ticks in the same parts
// as without chaos, so no text is over a transport's limit at any size.
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "chaos.hpp"
#include "link.hpp"
#include "market_feed.hpp"

namespace vornel::sim {

// Waits are cut into slices so that the calm and the freeze are seen soon.
inline constexpr auto kChaosSlice = std::chrono::milliseconds(100);

// Sends one part; the client applies its message once it has it whole.
template <class Link>
boost::asio::awaitable<bool> chaos_deliver(Link& link, ChaosSession& session, const FeedPart& part) {
    // A copy of its own: g++ 12 resumed this frame broken when the co_await named part.text.
    const FeedText text = part.text;
    if (!co_await link.send(text)) co_return false;
    chaos_delivered(session, part.message);
    co_return true;
}

// Nothing for a while; ends early at the calm or the freeze.
template <class Link>
boost::asio::awaitable<bool> chaos_silence_for(Link& link, ChaosSession& session, ChaosClock::duration length) {
    const auto until = ChaosClock::now() + length;
    while (!session.control.calm && !session.control.frozen) {
        const auto now = ChaosClock::now();
        if (now >= until) break;
        if (!co_await link.pause_until(std::min(until, now + kChaosSlice))) co_return false;
    }
    co_return true;
}

// Plays one fault, drawn whole here: the transport only carries it out. False
// when the connection ended.
template <class Link>
boost::asio::awaitable<bool> chaos_fault(Link& link, ChaosSession& session, MarketFeed& feed, Fault fault) {
    const DrawnFault drawn = chaos_draw(session, feed, fault);
    switch (drawn.kind) {
        case Fault::silence:
            if (!co_await chaos_silence_for(link, session, drawn.length)) co_return false;
            break;
        case Fault::garbage: {
            // A named value: g++ 12 destroys a braced temporary inside a co_await expression twice.
            const FeedText text{drawn.bytes, 0};
            co_return co_await link.send(text);
        }
        case Fault::replace: break;
        default:
            if (!co_await link.fault(drawn)) co_return false;
            break;
    }
    // The client has what the fault gave it, then the parts that follow it.
    if (drawn.effect) chaos_delivered(session, *drawn.effect);
    for (const auto& part : drawn.parts)
        if (!co_await chaos_deliver(link, session, part)) co_return false;
    co_return true;
}

// The feed of an open connection until it ends; after the freeze, nothing
// more until the client leaves.
template <class Link>
boost::asio::awaitable<void> play_chaos(Link& link, ChaosSession& session) {
    ChaosControl& control = session.control;
    MarketFeed feed{control.market, control.plan, 0};
    struct KeepMarket {
        ChaosSession& session;
        MarketFeed& feed;
        ~KeepMarket() { chaos_keep_market(session, feed.market); }
    } keep{session, feed};
    chaos_opened(session);

    const std::vector<FeedPart> opening = opening_parts(feed);
    for (const auto& part : opening)
        if (!co_await chaos_deliver(link, session, part)) co_return;
    const auto interval = tick_interval(control.plan);
    auto next_tick = ChaosClock::now() + interval;
    auto fault_at = ChaosClock::now() + chaos_gap(session);
    Fault pending = handshake_fault(session.first) ? chaos_next_fault(session) : session.first;
    for (;;) {
        if (control.frozen) {
            chaos_settled(session);
            co_await link.wait_gone();
            co_return;
        }
        auto now = ChaosClock::now();
        if (!control.calm && now >= fault_at) {
            if (!co_await chaos_fault(link, session, feed, pending)) co_return;
            pending = chaos_next_fault(session);
            now = ChaosClock::now();
            fault_at = now + chaos_gap(session);
            // Carry on at the rate, without a burst for the time the fault took.
            next_tick = std::max(next_tick, now);
            continue;
        }
        if (now < next_tick) {
            auto until = std::min(next_tick, now + kChaosSlice);
            if (!control.calm) until = std::min(until, fault_at);
            if (!co_await link.pause_until(until)) co_return;
            continue;
        }
        const std::vector<FeedPart> tick = tick_parts(feed);
        for (const auto& part : tick)
            if (!co_await chaos_deliver(link, session, part)) co_return;
        next_tick += interval;
        if (next_tick < ChaosClock::now()) next_tick = ChaosClock::now() + interval;
    }
}

}  // namespace vornel::sim
