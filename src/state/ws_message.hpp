/*
 * Gives each decoded message a type of its own: three alternatives carry their rows by value, the
 * ping carries nothing. Two messages are equal when they hold the same alternative and equal rows
 * in equal order.
 */
#pragma once
// One decoded feed message.
#include <variant>
#include <vector>

#include "state/rows.hpp"

namespace vornel {

struct Snapshot {
    std::vector<SymbolRow> symbols;
    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};
struct Update {
    std::vector<SymbolRow> symbols;
    friend bool operator==(const Update&, const Update&) = default;
};
struct AfterHoursGainers {
    std::vector<AhRow> symbols;
    friend bool operator==(const AfterHoursGainers&, const AfterHoursGainers&) = default;
};
struct Ping {
    friend bool operator==(const Ping&, const Ping&) = default;
};

using WsMessage = std::variant<Snapshot, Update, AfterHoursGainers, Ping>;

}  // namespace vornel
