/*
 * Reads an auth reply line or a length-prefixed message through a caller's exact-read function,
 * checking size and UTF-8 before handing the text out. A line that cannot be read comes back as an
 * error with a reason, while a bad message becomes an empty optional. The auth check works on a
 * line already read.
 */
#include "feed/quic/stream_reading.hpp"

#include <array>
#include <utility>

#include "feed/valid_utf8.hpp"

namespace vornel {

boost::asio::awaitable<Result<std::string>> quic_read_line(QuicReadExact read_exact) {
    std::string line;
    line.reserve(256);
    for (;;) {
        char byte = 0;
        if (auto read = co_await read_exact(std::span<char>(&byte, 1)); !read) {
            co_return fail("read_line failed: " + read.error().text);
        }
        if (byte == '\n') break;
        line.push_back(byte);
        // Tested after the push: 4096 bytes pass, and the next byte fails unless it is the line
        // feed.
        if (line.size() > kQuicMaxReplyLine) co_return fail("Response too large");
    }
    if (!valid_utf8(line)) co_return fail("invalid UTF-8 in the auth reply");
    co_return line;
}

Status check_quic_auth_reply(std::string_view line) {
    if (line.find(kQuicAuthOkMarker) == std::string_view::npos) return fail("QUIC auth failed: " + std::string(line));
    return Ok{};
}

std::uint32_t quic_message_length(std::span<const char, 4> prefix) {
    // Goes through unsigned char because a negative char would sign-extend into the higher bytes.
    // The bytes 0, 1, 0, 2 give 65538.
    return (std::uint32_t{static_cast<unsigned char>(prefix[0])} << 24) |
           (std::uint32_t{static_cast<unsigned char>(prefix[1])} << 16) |
           (std::uint32_t{static_cast<unsigned char>(prefix[2])} << 8) |
           std::uint32_t{static_cast<unsigned char>(prefix[3])};
}

boost::asio::awaitable<std::optional<QuicFeedMessage>> read_quic_feed_message(QuicReadExact read_exact) {
    std::array<char, 4> prefix{};
    if (!co_await read_exact(prefix)) co_return std::nullopt;
    const std::uint32_t length = quic_message_length(prefix);
    // Refused before the buffer is allocated, so the prefix alone cannot demand more memory than
    // the limit.
    if (length > kQuicMaxMessage) co_return std::nullopt;
    QuicFeedMessage message{std::make_unique_for_overwrite<char[]>(length), length};
    if (!co_await read_exact(std::span<char>(message.bytes.get(), length))) co_return std::nullopt;
    if (!valid_utf8(message.text())) co_return std::nullopt;
    co_return std::move(message);
}

}  // namespace vornel
