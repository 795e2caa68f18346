#include "feed/apply_ws_message.hpp"

#include <utility>
#include <variant>

#include "feed/decode.hpp"
#include "feed/free_memory.hpp"
#include "state/apply.hpp"

namespace vornel {

void apply_ws_message(SharedApp& app, FeedDecoder& decoder, std::string_view text) {
    Result<WsMessage> message = decode_ws_message(decoder, text);
    if (!message) return;  // dropped without a trace; the feed carries on
    const bool replaces_rows = std::holds_alternative<Snapshot>(*message);
    apply_message(app, std::move(message).value());
    if (replaces_rows) return_free_memory();  // the previous rows were freed
}

}  // namespace vornel
