/*
 * Turns a connection's chaos draw or scripted scenario section into one ConnectionPlan before the
 * transport acts. A chaos attempt takes precedence, and the scenario is then not consulted.
 * Whatever neither branch sets keeps its default, which is to serve the handshake.
 */
#include "connection_plan.hpp"

namespace vornel::sim {
namespace {

ConnectionPlan chaos_plan(ChaosSession& session) {
    ConnectionPlan plan;
    plan.chaos = &session;
    if (session.first == Fault::refuse) {
        record_fault(session, "refuse 401");
        plan.opening = Opening::refuse;
        plan.status = 401;
    } else if (session.first == Fault::stall) {
        record_fault(session, "stall");
        session.handshake_stalled = true;
        plan.opening = Opening::stall;
    }
    // Any other first draw leaves the opening at serve; play_chaos then plays it as the first
    // fault.
    return plan;
}

ConnectionPlan scenario_plan(const SimContext& sim, std::uint64_t conn, bool quic) {
    ConnectionPlan plan;
    const Section& section = section_for(sim.scenario, conn);
    // Held by pointer, so the section must outlive the plan.
    plan.section = &section;
    // front() needs at least one action.
    if (section.empty()) return plan;
    const Action& first = section.front();
    switch (first.kind) {
        case ActionKind::refuse:
            plan.opening = Opening::refuse;
            plan.status = first.number;
            plan.scripted = true;
            break;
        case ActionKind::stall:
            record_event(sim.record.get(), conn, "stall");
            plan.opening = Opening::stall;
            plan.keep_alive = true;
            break;
        case ActionKind::deaf: plan.deaf = true; break;
        case ActionKind::bigframe:
            // QUIC's auth reply is a line of the simulator's own: a first bigframe is that line.
            if (quic) {
                plan.reply_bytes = first.number;
                // The reply already spends this action: a first bigframe of 5000 gives reply_bytes
                // 5000 and play starts at index 1. Elsewhere it stays at index 0 and is played.
                plan.first_action = 1;
            }
            break;
        default: break;
    }
    return plan;
}

}  // namespace

ConnectionPlan plan_connection(const SimContext& sim, std::uint64_t conn, ChaosSession* chaos, bool quic) {
    if (chaos) return chaos_plan(*chaos);
    return scenario_plan(sim, conn, quic);
}

}  // namespace vornel::sim
