/*
 * Both overloads decode the text first, then share one visitor that hands a snapshot's finished
 * table to replace_rows and every other kind of message to apply_message.
 */
#include "feed/apply_ws_message.hpp"

#include <type_traits>
#include <utility>
#include <variant>

#include "feed/free_memory.hpp"
#include "state/apply.hpp"

namespace vornel {
namespace {

void apply_decoded(SharedApp& app, Result<FeedMessage> message) {
    if (!message) return;  // dropped without a trace; the feed carries on
    std::visit(
        [&app](auto& decoded) {
            // decoded is an lvalue reference, so decltype gives SnapshotTable& for a snapshot;
            // without decay_t the comparison would never hold.
            if constexpr (std::is_same_v<std::decay_t<decltype(decoded)>, SnapshotTable>) {
                replace_rows(app, std::move(decoded.rows));
                return_free_memory();  // the previous rows were freed
            } else {
                apply_message(app, WsMessage{std::move(decoded)});
            }
        },
        *message);
}

}  // namespace

void apply_ws_message(SharedApp& app, FeedDecoder& decoder, std::string_view text) {
    apply_decoded(app, decode_feed_message(decoder, text));
}

void apply_ws_message(SharedApp& app, FeedDecoder& decoder, const ReceivedText& text) {
    apply_decoded(app, decode_feed_message(decoder, text));
}

}  // namespace vornel
