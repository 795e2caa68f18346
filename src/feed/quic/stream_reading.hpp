#pragma once
// What the client reads from the bytes a QUIC server sends: the auth reply
// line, and one length-prefixed feed message per stream. Both read through a
// `QuicReadExact`, so the client reads a stream of its connection and a test
// any byte source it likes.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "result.hpp"

namespace vornel {

inline constexpr std::string_view kQuicAuthOkMarker = "\"ok\"";
inline constexpr std::size_t kQuicMaxReplyLine = 4096;       // bytes before the line feed
inline constexpr std::uint32_t kQuicMaxMessage = 2'000'000;  // the largest length prefix accepted

// Fills its argument completely from one stream, or fails: the stream ended,
// was reset or stalled, or the connection is gone.
using QuicReadExact = std::function<boost::asio::awaitable<Status>(std::span<char>)>;

// One line, read one byte at a time: the bytes before the first line feed,
// at most 4096 of them, valid UTF-8. Nothing after the line feed is read.
boost::asio::awaitable<Result<std::string>> quic_read_line(QuicReadExact read_exact);

// Accepted when the reply line holds "ok" in double quotes anywhere; it is
// not parsed further.
Status check_quic_auth_reply(std::string_view line);

// The length prefix: 4 bytes, most significant first.
std::uint32_t quic_message_length(std::span<const char, 4> prefix);

// The text of one feed message in a buffer of exactly its length. The buffer
// is not cleared first: a length prefix costs no more than the bytes that
// actually come.
struct QuicFeedMessage {
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
    std::string_view text() const { return {bytes.get(), size}; }
};

// One feed message: the length, then exactly that many bytes. Nothing when
// the message is to be skipped: the stream ends or fails first, the length
// is over 2,000,000, or the text is not UTF-8. Nothing after the message is
// read.
boost::asio::awaitable<std::optional<QuicFeedMessage>> read_quic_feed_message(QuicReadExact read_exact);

}  // namespace vornel
