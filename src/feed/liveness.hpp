#pragma once
// Whether a feed service is alive: it must make real progress, not merely
// send bytes. A whole frame or message counts (a Pong, any feed message), and
// so does every 16 KiB of a message still arriving: a thin link carrying a
// large message is never taken for a dead service, a trickle of a few bytes
// is. Both transports keep one Progress and one watchdog on it.
#include <chrono>
#include <cstdint>

namespace vornel {

using LivenessClock = std::chrono::steady_clock;

// A message in progress proves the service alive once this much more of it has come.
inline constexpr std::uint64_t kProgressStepBytes = std::uint64_t{16} * 1024;

struct Progress {
    LivenessClock::time_point last{};  // the last real progress
    std::uint64_t partial = 0;         // bytes of messages in progress since then
};

// A whole frame or message arrived at `now`.
void note_whole(Progress& progress, LivenessClock::time_point now);
// `bytes` more of a message in progress arrived at `now`: progress once they
// add up to 16 KiB since the last progress.
void note_partial(Progress& progress, std::uint64_t bytes, LivenessClock::time_point now);

// After `quiet` without a sign of life the client asks for one (a WebSocket
// Ping, a QUIC PING); when still none has come `answer` after that, the
// attempt ends.
struct LivenessLimits {
    std::chrono::milliseconds quiet{std::chrono::seconds(10)};
    std::chrono::milliseconds answer{std::chrono::seconds(10)};
};

struct WatchdogStep {
    enum class Action { wait, ask, give_up };
    Action action = Action::wait;
    LivenessClock::time_point next{};  // wait, ask: when to look again
};

// What the watchdog does at `now` when the service's last sign of life came at `alive_at`.
WatchdogStep watchdog_step(LivenessClock::time_point alive_at, const LivenessLimits& limits, LivenessClock::time_point now);

}  // namespace vornel
