#pragma once
// The one connect-and-retry loop of both feed transports. An attempt looks
// the host up, races its addresses (connect_race.hpp), and hands the winning
// connection to the transport, which completes its handshakes, marks the
// feed connected and reads until the connection ends. `connected` is false
// from the moment any attempt ends, however it ends; the next attempt starts
// 5 s later, for ever, until the task is cancelled.
//
// A transport supplies:
//   using Link = ...;   one connected address (destroying it closes it)
//   HostResolve resolver() const;
//   std::chrono::milliseconds connect_limit() const;  lookup and race end by then
//   awaitable<Result<Plan>> plan(HostLookup&, time_point deadline);  Plan has `addresses`
//   awaitable<Result<Link>> connect(const Plan&, const Address&);    one address
//   awaitable<Status> serve(const AppHandle&, const Plan&, Link, time_point deadline, ConnectedFlag&);
#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "feed/connect_race.hpp"
#include "feed/free_memory.hpp"
#include "feed/host_lookup.hpp"
#include "result.hpp"
#include "state/app.hpp"

namespace vornel {

inline constexpr std::chrono::seconds kFeedReconnectDelay{5};

// `connected` for one attempt: set by the transport once its connection is
// up, cleared when the attempt ends, however it ends.
class ConnectedFlag {
public:
    explicit ConnectedFlag(AppHandle app) : app_(std::move(app)) {}
    ~ConnectedFlag() { clear(); }
    ConnectedFlag(const ConnectedFlag&) = delete;
    ConnectedFlag& operator=(const ConnectedFlag&) = delete;

    void set() {
        set_connected(*app_, true);
        set_ = true;
    }
    void clear() {
        if (set_) set_connected(*app_, false);
        set_ = false;
    }

private:
    AppHandle app_;
    bool set_ = false;
};

// One attempt, from the lookup to the end of the connection. Runs on a strand.
template <class Transport>
boost::asio::awaitable<Status> feed_attempt(const AppHandle& app, Transport& transport, HostLookup& lookup) {
    ConnectedFlag connected(app);
    try {
        const auto deadline = std::chrono::steady_clock::now() + transport.connect_limit();
        auto plan = co_await transport.plan(lookup, deadline);
        if (!plan) co_return plan.error();
        using Link = typename Transport::Link;
        using Address = typename decltype(plan->addresses)::value_type;
        const auto& chosen = *plan;
        std::function<boost::asio::awaitable<Result<Link>>(const Address&)> connect_one =
            [&transport, &chosen](const Address& address) { return transport.connect(chosen, address); };
        const RaceSchedule schedule{kRaceStagger, deadline};
        auto link = co_await race_addresses<Link>(chosen.addresses, std::move(connect_one), schedule);
        if (!link) co_return link.error();
        auto ended = co_await transport.serve(app, chosen, std::move(*link), deadline, connected);
        connected.clear();
        co_return ended;
    } catch (const std::exception& e) {
        // The feed task never ends on a failure: whatever went wrong is one failed attempt.
        co_return fail(e.what());
    }
}

// co_spawn hands a result back only through a default-constructible value.
template <class Transport>
boost::asio::awaitable<std::optional<Status>> feed_attempt_outcome(const AppHandle& app, Transport& transport,
                                                                   HostLookup& lookup) {
    co_return co_await feed_attempt(app, transport, lookup);
}

// The attempt on a strand of its own: its timers' handlers and its I/O never
// run at once on two of the runtime's threads.
template <class Transport>
boost::asio::awaitable<Status> feed_attempt_on_strand(const AppHandle& app, Transport& transport, HostLookup& lookup) {
    const auto strand = boost::asio::make_strand(co_await boost::asio::this_coro::executor);
    auto outcome =
        co_await boost::asio::co_spawn(strand, feed_attempt_outcome(app, transport, lookup), boost::asio::use_awaitable);
    co_return std::move(*outcome);
}

// Attempts for ever, 5 s apart. One lookup at a time across attempts: an
// attempt that starts while a stuck lookup still runs waits for its answer.
// Ends only when the task is cancelled (in its pause) or destroyed.
template <class Transport>
boost::asio::awaitable<void> feed_loop(AppHandle app, Transport transport) {
    const auto executor = co_await boost::asio::this_coro::executor;
    HostLookup lookup(transport.resolver());
    for (;;) {
        set_connected(*app, false);
        // The failure's text is of no further use: nobody is told.
        (void)co_await feed_attempt_on_strand(app, transport, lookup);
        return_free_memory();  // the attempt's buffers, connection and TLS state
        boost::asio::steady_timer pause(executor, kFeedReconnectDelay);
        auto [ec] = co_await pause.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
        if (ec == boost::asio::error::operation_aborted) co_return;  // the task itself is being cancelled
    }
}

}  // namespace vornel
