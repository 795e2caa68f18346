#pragma once
// What every endpoint of the simulator shares: the options, the scenario, the
// market every connection starts from, the record and the connection counter.
// The endpoints all run on the one thread of the simulator's io_context.
#include <atomic>
#include <cstdint>
#include <memory>

#include "chaos.hpp"
#include "market.hpp"
#include "record.hpp"
#include "scenario.hpp"
#include "sim_options.hpp"

namespace vornel::sim {

struct SimContext {
    SimOptions options;
    Scenario scenario;
    Market market;                       // each connection streams its own copy
    std::unique_ptr<RecordFile> record;  // null without --record
    std::atomic<std::uint64_t> connections{0};
    std::unique_ptr<ChaosControl> chaos;  // null without --chaos
};

// The number of a new connection, counted from 0 over every transport; it picks
// the connection's scenario section (under chaos: its draws of faults).
inline std::uint64_t next_connection(SimContext& sim) { return sim.connections.fetch_add(1); }

}  // namespace vornel::sim
