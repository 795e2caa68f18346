#pragma once
// Writing a feed message as the service sends it: the JSON object form.
#include <string>

#include "state/rows.hpp"
#include "state/ws_message.hpp"

namespace vornel {

// The object form of `message`: {"type":"…","symbols":[{row},…]} ("ping"
// carries no "symbols"). Rows are objects keyed by field name in declaration
// order; an absent optional field is left out. Numbers are exact: integers in
// decimal, floats in the shortest text that reads back to the same 64-bit
// float (negative zero as "-0.0", since "-0" is the integer 0). A non-finite
// float, which JSON cannot carry, is written as null.
// Text is escaped as JSON requires; a byte sequence that is not valid UTF-8
// is written as U+FFFD, so the output is always one valid JSON text.
std::string encode_ws_message(const WsMessage& message);

// One row as a JSON object, appended to `out`.
void encode_symbol_row(const SymbolRow& row, std::string& out);
void encode_ah_row(const AhRow& row, std::string& out);

}  // namespace vornel
