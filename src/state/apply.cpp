#include "state/apply.hpp"

#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace vornel {
namespace {

using RowMap = std::unordered_map<std::string, SymbolRow>;

void store(RowMap& rows, SymbolRow&& row) {
    std::string key = row.sym;
    rows.insert_or_assign(std::move(key), std::move(row));
}

void apply(SharedApp& shared, Snapshot&& message) {
    RowMap fresh;
    fresh.reserve(message.symbols.size());
    for (SymbolRow& row : message.symbols) store(fresh, std::move(row));
    {
        std::lock_guard lock(shared.mutex);
        shared.app.rows_by_symbol.swap(fresh);
    }
    // `fresh` now holds the old rows, freed here without the lock.
}

void apply(SharedApp& shared, Update&& message) {
    std::lock_guard lock(shared.mutex);
    for (SymbolRow& row : message.symbols) store(shared.app.rows_by_symbol, std::move(row));
}

void apply(SharedApp& shared, AfterHoursGainers&& message) {
    {
        std::lock_guard lock(shared.mutex);
        shared.app.ah_rows.swap(message.symbols);
    }
    // `message.symbols` now holds the old list, freed here without the lock.
}

void apply(SharedApp&, Ping&&) {}

}  // namespace

void apply_message(SharedApp& shared, WsMessage&& message) {
    std::visit([&](auto&& variant) { apply(shared, std::move(variant)); }, std::move(message));
}

}  // namespace vornel
