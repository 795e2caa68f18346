#pragma once
// The one entry of feed texts into the shared state.
#include <string_view>

#include "feed/decode.hpp"
#include "state/app.hpp"

namespace vornel {

// Decodes `text` without holding the App lock, then applies the message under
// one lock hold. A text that does not decode is dropped whole and a ping has
// no effect: neither takes the lock. Reports nothing.
// A snapshot's rows are stored in their new table as they are decoded.
void apply_ws_message(SharedApp& app, FeedDecoder& decoder, std::string_view text);
// The same for a text decoded where it was received (see ReceivedText).
void apply_ws_message(SharedApp& app, FeedDecoder& decoder, const ReceivedText& text);

}  // namespace vornel
