// The liveness rule both feed clients keep: when progress is taken, and what
// the watchdog does at each moment of a silence.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "feed/liveness.hpp"

namespace vornel {
namespace {

using namespace std::chrono_literals;

LivenessClock::time_point at(std::chrono::milliseconds since) { return LivenessClock::time_point{since}; }

TEST(Liveness, PartialBytesTakeAStepEvery16KibAndCarryTheRest) {
    Progress progress{at(0ms), 0};
    note_partial(progress, kProgressStepBytes - 1, at(1000ms));
    EXPECT_EQ(progress.last, at(0ms)) << "one byte short of a step";
    note_partial(progress, 1, at(2000ms));
    EXPECT_EQ(progress.last, at(2000ms));
    EXPECT_EQ(progress.partial, 0u);
    // A large read takes its step; what lies beyond it counts toward the next.
    note_partial(progress, 2 * kProgressStepBytes + 100, at(3000ms));
    EXPECT_EQ(progress.last, at(3000ms));
    EXPECT_EQ(progress.partial, 100u);
    note_whole(progress, at(4000ms));
    EXPECT_EQ(progress.last, at(4000ms));
    EXPECT_EQ(progress.partial, 0u) << "a whole message starts the count again";
}

struct StepCase {
    std::string name;
    std::chrono::milliseconds now;
    WatchdogStep::Action action;
    std::chrono::milliseconds next;  // for wait and ask
};

class WatchdogSteps : public ::testing::TestWithParam<StepCase> {};

TEST_P(WatchdogSteps, FollowTheLastSignOfLife) {
    // The last sign of life at 5 s; ask after 10 s of nothing, give up 10 s after that.
    const LivenessLimits limits;
    const WatchdogStep step = watchdog_step(at(5000ms), limits, at(GetParam().now));
    EXPECT_EQ(step.action, GetParam().action);
    if (step.action != WatchdogStep::Action::give_up) {
        EXPECT_EQ(step.next, at(GetParam().next));
    }
}

INSTANTIATE_TEST_SUITE_P(Moments, WatchdogSteps,
                         ::testing::Values(StepCase{"JustAfterIt", 5000ms, WatchdogStep::Action::wait, 15000ms},
                                           StepCase{"JustBeforeAsking", 14999ms, WatchdogStep::Action::wait, 15000ms},
                                           StepCase{"AtTheQuietLimit", 15000ms, WatchdogStep::Action::ask, 25000ms},
                                           StepCase{"WhileWaitingForTheAnswer", 24999ms, WatchdogStep::Action::ask, 25000ms},
                                           StepCase{"AtTheAnswerLimit", 25000ms, WatchdogStep::Action::give_up, 0ms},
                                           StepCase{"LongAfter", 600000ms, WatchdogStep::Action::give_up, 0ms}),
                         [](const auto& case_info) { return case_info.param.name; });

}  // namespace
}  // namespace vornel
