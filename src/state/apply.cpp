#include "state/apply.hpp"

#include <mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vornel {
namespace {

void apply(SharedApp& shared, Snapshot&& message) {
    RowTable fresh;
    fresh.reserve(message.symbols.size());
    fresh.store_all(message.symbols);
    std::vector<SymbolRow>().swap(message.symbols);  // copied: freed before the old rows
    replace_rows(shared, std::move(fresh));
}

void apply(SharedApp& shared, Update&& message) {
    std::lock_guard lock(shared.mutex);
    shared.app.rows_by_symbol.store_all(message.symbols);  // copied: the caller frees them after the lock
    ++shared.app.generation;
}

void apply(SharedApp& shared, AfterHoursGainers&& message) {
    {
        std::lock_guard lock(shared.mutex);
        shared.app.ah_rows.swap(message.symbols);
        ++shared.app.generation;
    }
    // `message.symbols` now holds the old list, freed here without the lock.
}

void apply(SharedApp&, Ping&&) {}

}  // namespace

void replace_rows(SharedApp& shared, RowTable&& rows) {
    RowTable fresh(std::move(rows));
    {
        std::lock_guard lock(shared.mutex);
        shared.app.rows_by_symbol.swap(fresh);
        ++shared.app.generation;
    }
    // `fresh` now holds the old rows, freed here without the lock.
}

void apply_message(SharedApp& shared, WsMessage&& message) {
    std::visit([&](auto&& variant) { apply(shared, std::forward<decltype(variant)>(variant)); }, std::move(message));
}

}  // namespace vornel
