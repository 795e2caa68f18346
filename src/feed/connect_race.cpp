#include "feed/connect_race.hpp"

#include <algorithm>
#include <optional>
#include <vector>
#include <deque>
#include <exception>
#include <memory>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vornel {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

constexpr auto kUseTuple = asio::as_tuple(asio::use_awaitable);

// Shared by the race and its candidates' tasks, which all run on one strand.
struct Race {
    Race(const asio::any_io_executor& executor, ConnectCandidate connect_, std::size_t count)
        : connect(std::move(connect_)), outcomes(count), wake(executor, Clock::time_point::max()) {}
    ConnectCandidate connect;
    std::vector<std::optional<Status>> outcomes;  // set when a candidate has ended
    std::deque<asio::cancellation_signal> stops;  // one per started candidate; a deque never moves them
    std::size_t running = 0;
    asio::steady_timer wake;  // never expires; cancelled when a candidate ends
};

asio::awaitable<void> run_candidate(std::shared_ptr<Race> race, std::size_t index) {
    std::optional<Status> outcome;
    try {
        outcome.emplace(co_await race->connect(index));
    } catch (const std::exception& e) {
        // Cancelled while it waited, or a library throwing: this address failed.
        outcome.emplace(fail(e.what()));
    }
    race->outcomes[index] = std::move(outcome);
}

void start_candidate(const std::shared_ptr<Race>& race, const asio::any_io_executor& executor, std::size_t index) {
    race->stops.emplace_back();
    ++race->running;
    asio::co_spawn(executor, run_candidate(race, index),
                   asio::bind_cancellation_slot(race->stops.back().slot(), [race, index](const std::exception_ptr&) {
                       if (!race->outcomes[index]) race->outcomes[index] = fail("connection attempt ended");
                       --race->running;
                       race->wake.cancel();
                   }));
}

}  // namespace

asio::awaitable<Result<std::size_t>> race_connections(std::size_t count, ConnectCandidate connect, RaceSchedule schedule) {
    if (count == 0) co_return fail("no address to connect to");
    const auto executor = co_await asio::this_coro::executor;
    // Cancelled from outside, the race still stops its candidates and waits for them.
    const bool throwing = co_await asio::this_coro::throw_if_cancelled();
    co_await asio::this_coro::throw_if_cancelled(false);
    auto race = std::make_shared<Race>(executor, std::move(connect), count);
    std::vector<bool> seen(count, false);
    std::size_t started = 0;
    std::optional<std::size_t> winner;
    std::optional<Error> last_failure;
    bool all_failed = false;
    auto next_start = Clock::now();
    for (;;) {
        for (std::size_t i = 0; i < started; ++i) {
            if (seen[i] || !race->outcomes[i]) continue;
            seen[i] = true;
            if (race->outcomes[i]->ok()) {
                if (!winner) winner = i;
            } else {
                last_failure = race->outcomes[i]->error();
                // An address that failed outright hands over to the next one at once.
                next_start = Clock::now();
            }
        }
        if (winner) break;
        if (started == count && race->running == 0) {
            all_failed = true;
            break;
        }
        const auto now = Clock::now();
        if (now >= schedule.deadline) break;
        if (started < count && now >= next_start) {
            start_candidate(race, executor, started++);
            next_start = now + schedule.stagger;
            continue;
        }
        race->wake.expires_at(started < count ? std::min(next_start, schedule.deadline) : schedule.deadline);
        (void)co_await race->wake.async_wait(kUseTuple);
        if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) break;
    }
    // The losers still connecting are stopped, and gone before the race returns.
    for (std::size_t i = 0; i < started; ++i) {
        if (!race->outcomes[i]) race->stops[i].emit(asio::cancellation_type::terminal);
    }
    while (race->running > 0) {
        race->wake.expires_at(Clock::time_point::max());
        (void)co_await race->wake.async_wait(kUseTuple);
    }
    co_await asio::this_coro::throw_if_cancelled(throwing);
    if (winner) co_return *winner;
    if (all_failed && last_failure) co_return *last_failure;
    std::string text = "no address connected in time";
    if (last_failure) text += " (last failure: " + last_failure->text + ")";
    co_return fail(std::move(text));
}

}  // namespace vornel
