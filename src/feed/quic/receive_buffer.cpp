/*
 * Holds a stream's delivered bytes in a string with a read position, and fills reads of a fixed
 * size from it. Delivery appends at the end, while taking copies from the position and moves it
 * forward. An ExactRead can be filled from the buffer or directly from a piece of data, and its
 * outcome is then success, failure or still waiting.
 */
#include "feed/quic/receive_buffer.hpp"

#include <algorithm>
#include <cstring>

namespace vornel::quic {

std::size_t unread(const ReceiveBuffer& rx) { return rx.bytes.size() - rx.pos; }

void deliver(ReceiveBuffer& rx, std::string_view data) { rx.bytes.append(data); }

std::size_t take(ReceiveBuffer& rx, std::span<char> out) {
    const std::size_t n = std::min(unread(rx), out.size());
    if (n == 0) return 0;
    std::memcpy(out.data(), rx.bytes.data() + rx.pos, n);
    rx.pos += n;
    // Read to the end: start afresh. Mostly read: move the rest to the front,
    // so a long stream read in small steps does not keep all it brought.
    if (rx.pos == rx.bytes.size()) {
        rx.bytes.clear();
        rx.pos = 0;
    } else if (rx.pos > 65536 && rx.pos * 2 > rx.bytes.size()) {
        // More than half has been read, so fewer bytes move than were read: at position 65537 of
        // 100000, 34463 bytes move.
        rx.bytes.erase(0, rx.pos);
        rx.pos = 0;
    }
    return n;
}

void clear(ReceiveBuffer& rx) {
    rx.bytes.clear();
    rx.pos = 0;
}

std::size_t fill(ExactRead& read, ReceiveBuffer& rx) {
    const std::size_t n = take(rx, read.out.subspan(read.filled));
    read.filled += n;
    return n;
}

std::size_t fill(ExactRead& read, std::string_view data) {
    const std::size_t n = std::min(data.size(), read.out.size() - read.filled);
    if (n == 0) return 0;
    std::memcpy(read.out.data() + read.filled, data.data(), n);
    read.filled += n;
    return n;
}

std::optional<Status> outcome(const ExactRead& read, const ReceiveBuffer& rx) {
    // Tested first, so a read that has all its bytes succeeds even if the stream has since been
    // reset.
    if (read.filled == read.out.size()) return Status(Ok{});
    if (rx.reset) return Status(fail("stream reset by peer: error " + std::to_string(*rx.reset)));
    if (rx.fin) return Status(fail("stream finished early"));
    return std::nullopt;
}

}  // namespace vornel::quic
