#pragma once
// Turning one feed text into a WsMessage, strictly: a text is either decoded
// whole or rejected whole.
#include <cstddef>
#include <memory>
#include <string_view>
#include <variant>

#include "result.hpp"
#include "state/row_table.hpp"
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

// The bytes the parser may read beyond the end of a text.
inline constexpr std::size_t kTextPadding = 64;

// A received text the decoder reads where it lies, without a copy: at least
// kTextPadding writable bytes follow it. With `release_read_pages`, the text
// sits in memory mapped for it alone and is not read again after decoding, so
// the whole pages of it that decoding has read past go back to the system at
// once (a market in one text is not held twice, as text and as rows).
struct ReceivedText {
    char* data = nullptr;
    std::size_t size = 0;
    std::size_t capacity = 0;  // writable bytes from `data`, at least size + kTextPadding
    bool release_read_pages = false;
};

// A message as the feed folds it into App: a snapshot's rows are stored in a
// table of their own while they are decoded, never held as a list beside it.
struct SnapshotTable {
    RowTable rows;
};
using FeedMessage = std::variant<SnapshotTable, Update, AfterHoursGainers, Ping>;

Result<WsMessage> decode_ws_message(FeedDecoder& decoder, std::string_view text);

// The same decoding, accepting and rejecting exactly the same texts.
Result<FeedMessage> decode_feed_message(FeedDecoder& decoder, std::string_view text);
Result<FeedMessage> decode_feed_message(FeedDecoder& decoder, const ReceivedText& text);

}  // namespace vornel
