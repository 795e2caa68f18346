#pragma once
// The feed decoder as it was before it moved to simdjson's On-Demand API: a DOM parse
// of the whole text, then the message read from the tree. Kept only as the reference
// the differential test holds the program's decoder to: every text either both accept,
// with the same message, or both reject.
#include <memory>
#include <string_view>

#include "result.hpp"
#include "state/ws_message.hpp"

namespace vornel::oracle {

struct JsonParserState;

struct FeedDecoder {
    FeedDecoder();
    ~FeedDecoder();
    FeedDecoder(const FeedDecoder&) = delete;
    FeedDecoder& operator=(const FeedDecoder&) = delete;
    std::unique_ptr<JsonParserState> state;
};

Result<WsMessage> decode_ws_message(FeedDecoder& decoder, std::string_view text);

}  // namespace vornel::oracle
