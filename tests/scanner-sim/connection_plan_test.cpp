// The simulator's plan of a connection: how it opens and what it plays, from
// its scenario section or its chaos attempt, the same for every transport but
// where a transport can do more (QUIC's auth reply has a size of its own).
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "connection_plan.hpp"

namespace vornel::sim {
namespace {

// One row of the scenario table: the first four fields are the inputs to plan_connection, the rest
// are what the plan must hold. conn counts from 0, so conn 1 selects the second section of a file.
struct ScenarioPlanCase {
    const char* name;
    const char* scenario;
    std::uint64_t conn;
    bool quic;
    Opening opening;
    // Nonzero just in the refuse rows, where it is the number written after refuse. The rows that
    // serve or stall expect 0.
    std::uint64_t status;
    bool keep_alive;
    bool deaf;
    std::optional<std::uint64_t> reply_bytes;
    // Index within the section of the first action still to be played. It becomes 1 when the plan
    // has used up the opening action itself, as with a first bigframe on QUIC, whose 300 moves
    // into reply_bytes. On WebSocket the same script keeps index 0 and no reply size, since there
    // the bigframe is played as a frame.
    std::size_t first_action;
    ActionKind first_kind;  // the section's first action
};

// Turns each row into a test of its own, so a failing row is reported by name and the others still
// run.
class SimConnectionPlanScenario : public ::testing::TestWithParam<ScenarioPlanCase> {};

TEST_P(SimConnectionPlanScenario, TheFirstActionDecidesTheOpening) {
    const ScenarioPlanCase& c = GetParam();
    SimContext sim;
    if (*c.scenario != '\0') {  // without a scenario file the simulator has no sections
        auto scenario = parse_scenario(c.scenario);
        ASSERT_TRUE(scenario.ok()) << scenario.error().text;
        sim.scenario = *scenario;
    }
    // The null third argument means no chaos session, so the plan has to come from the scenario
    // section.
    const ConnectionPlan plan = plan_connection(sim, c.conn, nullptr, c.quic);
    EXPECT_EQ(plan.opening, c.opening);
    EXPECT_EQ(plan.status, c.status);
    EXPECT_EQ(plan.scripted, c.opening == Opening::refuse);
    EXPECT_EQ(plan.keep_alive, c.keep_alive);
    EXPECT_EQ(plan.deaf, c.deaf);
    EXPECT_EQ(plan.reply_bytes, c.reply_bytes);
    EXPECT_EQ(plan.first_action, c.first_action);
    EXPECT_EQ(plan.chaos, nullptr);
    ASSERT_NE(plan.section, nullptr);
    ASSERT_FALSE(plan.section->empty());
    // Compares addresses, not contents: the plan must refer to the section that section_for
    // returns, not to a copy. For a real scenario that section lives inside sim, so sim has to
    // outlive the plan. For the row without one, the fallback section must be the same object on
    // both calls.
    EXPECT_EQ(&plan.section->front(), &section_for(sim.scenario, c.conn).front());
    EXPECT_EQ(plan.section->front().kind, c.first_kind);
}

// The last two rows follow section choice: conn 1 of a two-section script skips "refuse 500" and
// serves "text x", while conn 7 is past the end and gets the last section, "stall".
const ScenarioPlanCase scenario_cases[] = {
    {"NoScenarioStreamsTheMarket", "", 0, false, Opening::serve, 0, false, false, std::nullopt, 0, ActionKind::market},
    {"RefuseWs", "refuse 403\n", 0, false, Opening::refuse, 403, false, false, std::nullopt, 0, ActionKind::refuse},
    {"RefuseQuic", "refuse 503\n", 0, true, Opening::refuse, 503, false, false, std::nullopt, 0, ActionKind::refuse},
    {"StallWs", "stall\n", 0, false, Opening::stall, 0, true, false, std::nullopt, 0, ActionKind::stall},
    {"StallQuic", "stall\n", 0, true, Opening::stall, 0, true, false, std::nullopt, 0, ActionKind::stall},
    {"DeafWs", "deaf\nmarket\n", 0, false, Opening::serve, 0, false, true, std::nullopt, 0, ActionKind::deaf},
    {"FirstBigframeIsAFrameOnWs", "bigframe 300\nmarket\n", 0, false, Opening::serve, 0, false, false, std::nullopt, 0,
     ActionKind::bigframe},
    {"FirstBigframeSizesTheQuicReply", "bigframe 300\nmarket\n", 0, true, Opening::serve, 0, false, false, 300, 1,
     ActionKind::bigframe},
    {"LaterSectionServes", "refuse 500\nnext\ntext x\n", 1, true, Opening::serve, 0, false, false, std::nullopt, 0,
     ActionKind::text},
    {"LastSectionRepeats", "text x\nnext\nstall\n", 7, false, Opening::stall, 0, true, false, std::nullopt, 0,
     ActionKind::stall},
};

// The generator's result becomes part of the test name, so each row's name must be unique and made
// of letters and digits.
INSTANTIATE_TEST_SUITE_P(Scenarios, SimConnectionPlanScenario, ::testing::ValuesIn(scenario_cases),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

// The first attempt of some seed on this transport whose first draw is `first`.
std::uint64_t seed_with_first(ChaosControl& control, bool quic, Fault first) {
    // The search stops only on a match, so `first` must be a fault that some seed can draw first
    // on this transport.
    for (std::uint64_t seed = 1;; ++seed) {
        control.seed = seed;
        if (ChaosSession(control, 0, quic, quic ? "quic" : "ws").first == first) return seed;
    }
}

struct ChaosPlanCase {
    const char* name;
    bool quic;
    Fault first;
    Opening opening;
    std::uint64_t status;
};

class SimConnectionPlanChaos : public ::testing::TestWithParam<ChaosPlanCase> {};

TEST_P(SimConnectionPlanChaos, TheAttemptsFirstDrawDecidesTheOpening) {
    const ChaosPlanCase& c = GetParam();
    SimContext sim;
    // A scenario does not count under chaos.
    sim.scenario = *parse_scenario("refuse 500\n");
    ChaosControl control;
    // The session below must use the same attempt number, transport and label as the search did,
    // because the seed was found for exactly that combination.
    control.seed = seed_with_first(control, c.quic, c.first);
    ChaosSession session(control, 0, c.quic, c.quic ? "quic" : "ws");
    const ConnectionPlan plan = plan_connection(sim, 0, &session, c.quic);
    EXPECT_EQ(plan.opening, c.opening);
    EXPECT_EQ(plan.status, c.status);
    EXPECT_FALSE(plan.scripted);
    EXPECT_FALSE(plan.keep_alive);  // a chaos stall lets the connection idle
    EXPECT_FALSE(plan.deaf);
    EXPECT_FALSE(plan.reply_bytes.has_value());
    EXPECT_EQ(plan.section, nullptr);
    // The session is held by address and must therefore live as long as the plan.
    EXPECT_EQ(plan.chaos, &session);
    // The calm ends a stalled handshake: the plan marks it.
    EXPECT_EQ(session.handshake_stalled, c.opening == Opening::stall);
}

// The refuse rows expect 401 although the scenario set in the test asks for 500, which shows that
// the status comes from the chaos side. Ping and truncate stand for first draws that leave the
// opening alone.
const ChaosPlanCase chaos_cases[] = {
    {"RefuseWs", false, Fault::refuse, Opening::refuse, 401},
    {"RefuseQuic", true, Fault::refuse, Opening::refuse, 401},
    {"StallWs", false, Fault::stall, Opening::stall, 0},
    {"StallQuic", true, Fault::stall, Opening::stall, 0},
    {"OtherFaultServesWs", false, Fault::ping, Opening::serve, 0},
    {"OtherFaultServesQuic", true, Fault::truncate, Opening::serve, 0},
};

INSTANTIATE_TEST_SUITE_P(Draws, SimConnectionPlanChaos, ::testing::ValuesIn(chaos_cases),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

}  // namespace
}  // namespace vornel::sim
