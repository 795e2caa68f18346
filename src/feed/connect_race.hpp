#pragma once
// Connection racing over a host's addresses (RFC 8305, sections 4 and 5): the
// addresses are tried in the resolver's order, but the next one starts 250 ms
// after the previous one began while none has connected yet, or at once when
// one fails; the earlier ones keep going. The first to connect wins; the rest
// are cancelled, and whatever they made is closed. A broken IPv6 route or one
// dead server address thus costs a quarter of a second, not the attempt.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "result.hpp"

namespace vornel {

inline constexpr std::chrono::milliseconds kRaceStagger{250};

struct RaceSchedule {
    std::chrono::milliseconds stagger = kRaceStagger;
    // The whole race ends by then: a failure when nothing has connected.
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
};

// Connects candidate `index`; the caller keeps what it makes. It must end
// promptly when its coroutine is cancelled (terminal cancellation), releasing
// what it holds.
using ConnectCandidate = std::function<boost::asio::awaitable<Status>(std::size_t index)>;

// The index of the first of `count` candidates to connect, or the failure of
// the last one to fail, or a failure when `schedule.deadline` passes first.
// Runs its candidates as tasks on its own executor (a strand); every one of
// them has ended when it returns.
boost::asio::awaitable<Result<std::size_t>> race_connections(std::size_t count, ConnectCandidate connect,
                                                             RaceSchedule schedule);

// One candidate of race_addresses: its connection goes into `made`.
template <class Candidates>
boost::asio::awaitable<Status> connect_candidate(std::shared_ptr<Candidates> candidates, std::size_t index) {
    auto link = co_await candidates->connect(candidates->addresses[index]);
    if (!link) co_return link.error();
    candidates->made[index].emplace(std::move(*link));
    co_return Ok{};
}

// The same over `addresses`, each connected by `connect`: the winner's
// connection; the others' (a candidate that connected just after the
// winner) are destroyed, which must close them.
template <class Link, class Address>
boost::asio::awaitable<Result<Link>> race_addresses(
    std::vector<Address> addresses, std::function<boost::asio::awaitable<Result<Link>>(const Address&)> connect,
    RaceSchedule schedule) {
    struct Candidates {
        std::vector<Address> addresses;
        std::function<boost::asio::awaitable<Result<Link>>(const Address&)> connect;
        std::vector<std::optional<Link>> made;
    };
    auto candidates = std::make_shared<Candidates>();
    candidates->made.resize(addresses.size());
    candidates->addresses = std::move(addresses);
    candidates->connect = std::move(connect);
    ConnectCandidate connect_one = [candidates](std::size_t index) -> boost::asio::awaitable<Status> {
        return connect_candidate(candidates, index);
    };
    auto winner = co_await race_connections(candidates->addresses.size(), std::move(connect_one), schedule);
    if (!winner) co_return winner.error();
    co_return std::move(*candidates->made[*winner]);
}

}  // namespace vornel
