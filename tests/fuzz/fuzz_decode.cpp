// Feed texts from the network: the decoder must reject or decode any bytes
// without a crash, in both its forms alike, and what it decodes must survive a
// trip through the encoder unchanged and nest no deeper than 127 levels.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "feed/decode.hpp"
#include "feed_server/encode.hpp"

namespace {

// Deepest nesting of arrays and objects in a text, strings skipped.
int deepest_level(std::string_view text) {
    int level = 0, deepest = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++level > deepest) deepest = level;
        } else if (c == ']' || c == '}') {
            --level;
        }
    }
    return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static vornel::FeedDecoder decoder;  // reused, as a connection reuses its own
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const vornel::Result<vornel::WsMessage> first = vornel::decode_ws_message(decoder, text);
    // The feed's own form (a snapshot's rows straight into a table) accepts exactly the same texts.
    if (vornel::decode_feed_message(decoder, text).ok() != first.ok()) std::abort();
    if (!first) return 0;
    if (deepest_level(text) > 127) std::abort();

    const std::string encoded = vornel::encode_ws_message(*first);
    const vornel::Result<vornel::WsMessage> second = vornel::decode_ws_message(decoder, encoded);
    if (!second) std::abort();
    if (!(*second == *first)) std::abort();
    if (vornel::encode_ws_message(*second) != encoded) std::abort();
    return 0;
}
