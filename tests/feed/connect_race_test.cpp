// The address racer with scripted candidates on one thread: which addresses
// start, which one wins, and that every loser is cancelled and gone when the
// race returns. No network, and no time measured: the stagger and the
// deadline are either far beyond the test's run or close to zero.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "feed/connect_race.hpp"

namespace vornel {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// What one scripted candidate does once started.
enum class Step {
    connects,        // at once
    fails,           // at once ("refused")
    hangs,           // until cancelled
    connects_later,  // once the candidate after it has started (it was kept going meanwhile)
};

struct Script {
    std::vector<Step> steps;
    std::chrono::milliseconds stagger = 1h;
    std::chrono::milliseconds limit = 1h;
};

// The candidates' shared log, on the one thread of the test's io_context.
struct Log {
    explicit Log(asio::io_context& io) : changed(io, asio::steady_timer::time_point::max()) {}
    std::vector<std::size_t> started;
    std::vector<std::size_t> cancelled;
    int running = 0;
    asio::steady_timer changed;  // cancelled at every start: waiters look again
};

asio::awaitable<Status> scripted(std::shared_ptr<Log> log, std::vector<Step> steps, std::size_t index) {
    log->started.push_back(index);
    ++log->running;
    log->changed.cancel();
    struct Leaving {
        Log& log;
        ~Leaving() { --log.running; }
    } leaving{*log};
    switch (steps[index]) {
        case Step::connects: co_return Ok{};
        case Step::fails: co_return fail("refused " + std::to_string(index));
        case Step::connects_later:
            while (log->started.size() <= index + 1) {
                log->changed.expires_at(asio::steady_timer::time_point::max());
                (void)co_await log->changed.async_wait(use_tuple);
            }
            co_return Ok{};
        case Step::hangs: break;
    }
    asio::steady_timer never(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
    auto [ec] = co_await never.async_wait(use_tuple);
    if (ec == asio::error::operation_aborted) log->cancelled.push_back(index);
    co_return fail("hung " + std::to_string(index));
}

struct Outcome {
    std::optional<Result<std::size_t>> result;
    std::vector<std::size_t> started;
    std::vector<std::size_t> cancelled;
    int running_at_return = -1;
};

Outcome run_race(const Script& script) {
    asio::io_context io;
    auto log = std::make_shared<Log>(io);
    Outcome outcome;
    const auto steps = script.steps;
    auto race = [&]() -> asio::awaitable<void> {
        const RaceSchedule schedule{script.stagger, std::chrono::steady_clock::now() + script.limit};
        ConnectCandidate connect = [log, steps](std::size_t index) { return scripted(log, steps, index); };
        auto result = co_await race_connections(steps.size(), std::move(connect), schedule);
        outcome.running_at_return = log->running;
        outcome.result.emplace(std::move(result));
    };
    asio::co_spawn(io, race(), asio::detached);
    io.run_for(30s);  // a guard against a hang, far beyond any case
    outcome.started = log->started;
    outcome.cancelled = log->cancelled;
    return outcome;
}

struct RaceCase {
    std::string label;
    Script script;
    std::optional<std::size_t> winner;  // empty: the race fails
    std::vector<std::size_t> started;
    std::vector<std::size_t> cancelled;
    std::string failure;  // part of the failure's text
};

class ConnectRace : public ::testing::TestWithParam<RaceCase> {};

TEST_P(ConnectRace, StartsWinsAndCancelsAsScheduled) {
    const RaceCase& c = GetParam();
    const Outcome outcome = run_race(c.script);
    ASSERT_TRUE(outcome.result.has_value()) << "the race never ended";
    if (c.winner) {
        ASSERT_TRUE(outcome.result->ok()) << outcome.result->error().text;
        EXPECT_EQ(**outcome.result, *c.winner);
    } else {
        ASSERT_FALSE(outcome.result->ok()) << "won by " << **outcome.result;
        EXPECT_THAT(outcome.result->error().text, HasSubstr(c.failure));
    }
    EXPECT_THAT(outcome.started, ElementsAreArray(c.started)) << "started";
    EXPECT_THAT(outcome.cancelled, ElementsAreArray(c.cancelled)) << "cancelled";
    EXPECT_EQ(outcome.running_at_return, 0) << "a candidate outlived the race";
}

using S = Step;
INSTANTIATE_TEST_SUITE_P(
    Table, ConnectRace,
    ::testing::Values(
        // The first address answers: nothing else is tried.
        RaceCase{"FirstConnects", {{S::connects, S::connects, S::connects}}, 0, {0}, {}, ""},
        // A black hole first: the next starts after the stagger, wins, and the first is cancelled.
        RaceCase{"BlackHoleThenWorking", {{S::hangs, S::connects}, 1ms}, 1, {0, 1}, {0}, ""},
        // Two black holes: both cancelled once the third connects.
        RaceCase{"TwoBlackHoles", {{S::hangs, S::hangs, S::connects}, 1ms}, 2, {0, 1, 2}, {0, 1}, ""},
        // A refusal hands over at once: with an hour's stagger, only that can start the next.
        RaceCase{"RefusedThenWorking", {{S::fails, S::fails, S::connects}}, 2, {0, 1, 2}, {}, ""},
        // A black hole, then a refusal: the third starts at once and the black hole is cancelled.
        RaceCase{"BlackHoleRefusedWorking", {{S::hangs, S::fails, S::connects}, 1ms}, 2, {0, 1, 2}, {0}, ""},
        // The earlier attempt is kept going after the next started, and may still win.
        RaceCase{"EarlierWinsLate", {{S::connects_later, S::hangs, S::hangs}, 50ms}, 0, {0, 1}, {1}, ""},
        // Every address refuses: the last failure is the attempt's.
        RaceCase{"AllRefuse", {{S::fails, S::fails}}, std::nullopt, {0, 1}, {}, "refused 1"},
        // Nothing answers by the deadline: every one is cancelled.
        RaceCase{"DeadlinePasses", {{S::hangs, S::hangs}, 1ms, 50ms}, std::nullopt, {0, 1}, {0, 1}, "in time"},
        // The deadline comes before the stagger: the second address is never tried.
        RaceCase{"DeadlineBeforeTheNext", {{S::hangs, S::connects}, 1h, 50ms}, std::nullopt, {0}, {0}, "in time"},
        RaceCase{"NoAddress", {{}}, std::nullopt, {}, {}, "no address"}),
    [](const auto& case_info) { return case_info.param.label; });

// A connection that counts how many of its kind were closed (destroyed unused).
struct CountedLink {
    explicit CountedLink(std::shared_ptr<int> closed_, int id_) : closed(std::move(closed_)), id(id_) {}
    CountedLink(CountedLink&& other) noexcept : closed(std::move(other.closed)), id(other.id) {}
    CountedLink& operator=(CountedLink&&) = delete;
    CountedLink(const CountedLink&) = delete;
    CountedLink& operator=(const CountedLink&) = delete;
    ~CountedLink() {
        if (closed) ++*closed;
    }
    std::shared_ptr<int> closed;
    int id;
};

// Connects once two candidates have started, so that both connect in one turn.
asio::awaitable<Result<CountedLink>> connect_when_both_started(std::shared_ptr<int> closed,
                                                               std::shared_ptr<asio::steady_timer> both_started,
                                                               std::shared_ptr<int> starts, int id) {
    if (++*starts == 2) both_started->cancel();
    while (*starts < 2) (void)co_await both_started->async_wait(use_tuple);
    co_return CountedLink(std::move(closed), id);
}

// Two addresses connect one just after the other, before the race has looked:
// one wins, and the other's connection is closed before the race returns.
TEST(ConnectRaceAddresses, AConnectionMadeAfterTheWinnerIsClosed) {
    asio::io_context io;
    auto closed = std::make_shared<int>(0);
    auto both_started = std::make_shared<asio::steady_timer>(io, asio::steady_timer::time_point::max());
    auto starts = std::make_shared<int>(0);
    std::optional<int> winner;
    int closed_at_return = -1;
    std::function<asio::awaitable<Result<CountedLink>>(const int&)> connect = [closed, both_started, starts](const int& id) {
        return connect_when_both_started(closed, both_started, starts, id);
    };
    auto race = [&]() -> asio::awaitable<void> {
        const RaceSchedule schedule{1ms, std::chrono::steady_clock::now() + 1h};
        std::vector<int> addresses{10, 20};
        auto link = co_await race_addresses<CountedLink, int>(std::move(addresses), std::move(connect), schedule);
        closed_at_return = *closed;
        if (link) winner = link->id;
    };
    asio::co_spawn(io, race(), asio::detached);
    io.run_for(30s);
    ASSERT_TRUE(winner.has_value());
    EXPECT_TRUE(*winner == 10 || *winner == 20) << *winner;
    EXPECT_EQ(*starts, 2);
    EXPECT_EQ(closed_at_return, 1) << "the loser's connection was not closed";
    EXPECT_EQ(*closed, 2) << "the winner, released by the test, is closed too";
}

}  // namespace
}  // namespace vornel
