#pragma once
// A text as a JSON string (RFC 8259), for what the client writes (the QUIC
// auth message) and for the encoder of the simulator and the tests.
#include <string>
#include <string_view>

namespace vornel {

// Appends `text` in quotation marks: quotation mark, reverse solidus and
// control characters escaped, valid UTF-8 unchanged, each byte that is not
// part of a well-formed UTF-8 sequence written as U+FFFD, so the result is
// always one valid JSON string.
void append_json_string(std::string& out, std::string_view text);

}  // namespace vornel
