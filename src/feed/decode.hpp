#pragma once
// Turning one feed text into a WsMessage, strictly: a text is either decoded
// whole or rejected whole.
#include <memory>
#include <string_view>

#include "result.hpp"
#include "state/ws_message.hpp"

namespace vornel {

// Decodes one complete feed text (object or positional form, rows as objects
// or arrays). Any malformed JSON, unknown or duplicate "type", missing or
// duplicate "symbols", row that breaks the row rules, trailing character or
// nesting deeper than 127 arrays/objects gives a failure whose text says why.
//
// Numbers: an integer field takes only an integer literal within its range
// ("-0" is the integer 0); a float field takes any number, integer literals
// of any length included, as long as it is finite as a 64-bit float.
//
// Never holds any lock.
struct JsonParserState;  // the JSON parser, kept out of this header

// A parser reused for every text it decodes. A feed connection keeps one, so
// its decoding memory is one parser, whichever of the runtime's threads its
// coroutine resumes on (one parser per thread would grow with the cores). Not
// for two threads at once.
struct FeedDecoder {
    FeedDecoder();
    ~FeedDecoder();
    FeedDecoder(const FeedDecoder&) = delete;
    FeedDecoder& operator=(const FeedDecoder&) = delete;
    std::unique_ptr<JsonParserState> state;
};

Result<WsMessage> decode_ws_message(FeedDecoder& decoder, std::string_view text);

}  // namespace vornel
