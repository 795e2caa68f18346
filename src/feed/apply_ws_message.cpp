#include "feed/apply_ws_message.hpp"

#include <utility>

#include "feed/decode.hpp"
#include "state/apply.hpp"

namespace vornel {

void apply_ws_message(SharedApp& app, std::string_view text) {
    Result<WsMessage> message = decode_ws_message(text);
    if (!message) return;  // dropped without a trace; the feed carries on
    apply_message(app, std::move(message).value());
}

}  // namespace vornel
