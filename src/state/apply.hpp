#pragma once
// Folding one decoded feed message into the shared state.
#include "state/app.hpp"
#include "state/ws_message.hpp"

namespace vornel {

// Applies `message` under one hold of the App lock, so a reader holding the
// lock sees all of the message or none of it:
// - Snapshot: the rows become exactly its rows (a later duplicate symbol wins);
// - Update: each row replaces the stored row of its symbol whole, or is added;
// - AfterHoursGainers: the after-hours list becomes its list, in order;
// - Ping: nothing, and the lock is not taken.
// Nothing else in App changes. Work that needs no lock (building the new rows
// of a snapshot, freeing the old ones and the message) happens outside it.
void apply_message(SharedApp& shared, WsMessage&& message);

// Applies a snapshot whose rows are already stored in a table: `rows` becomes the
// rows of App under one hold of the lock, and the old rows are freed after it.
void replace_rows(SharedApp& shared, RowTable&& rows);

}  // namespace vornel
