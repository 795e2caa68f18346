#include "feed/liveness.hpp"

namespace vornel {

void note_whole(Progress& progress, LivenessClock::time_point now) {
    progress.last = now;
    progress.partial = 0;
}

void note_partial(Progress& progress, std::uint64_t bytes, LivenessClock::time_point now) {
    progress.partial += bytes;
    if (progress.partial < kProgressStepBytes) return;
    progress.last = now;
    // The step is taken; what came beyond it counts toward the next one.
    progress.partial %= kProgressStepBytes;
}

WatchdogStep watchdog_step(LivenessClock::time_point alive_at, const LivenessLimits& limits, LivenessClock::time_point now) {
    const auto ask_at = alive_at + limits.quiet;
    if (now < ask_at) return {WatchdogStep::Action::wait, ask_at};
    const auto give_up_at = ask_at + limits.answer;
    if (now < give_up_at) return {WatchdogStep::Action::ask, give_up_at};
    return {WatchdogStep::Action::give_up, {}};
}

}  // namespace vornel
