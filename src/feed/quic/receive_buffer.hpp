#pragma once
// The receiving side of one stream as the application reads it: the bytes
// the stack has delivered and nobody has read yet, and how the peer's
// sending side ended. No I/O here: the connection delivers into it, and
// returns flow-control credit for every byte a read takes out.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "result.hpp"

namespace vornel::quic {

struct ReceiveBuffer {
    std::string bytes;  // delivered; read up to `pos`
    std::size_t pos = 0;
    bool fin = false;               // the peer finished the stream
    std::optional<uint64_t> reset;  // the peer reset the stream with this code
};

std::size_t unread(const ReceiveBuffer& rx);
// Appends bytes the stack delivered, in stream order.
void deliver(ReceiveBuffer& rx, std::string_view data);
// Moves up to out.size() unread bytes to the front of `out`; returns how many.
std::size_t take(ReceiveBuffer& rx, std::span<char> out);
// Forgets every unread byte.
void clear(ReceiveBuffer& rx);

// A read that wants exactly out.size() bytes, `filled` of them so far.
struct ExactRead {
    std::span<char> out;
    std::size_t filled = 0;
};

// Moves what the buffer holds into the read; returns how many bytes it took.
std::size_t fill(ExactRead& read, ReceiveBuffer& rx);
// Copies what of `data` the read still has room for; returns how many bytes it took.
std::size_t fill(ExactRead& read, std::string_view data);
// Ok once the read is full. A failure when the stream was reset or
// finished before it could be (a reset is reported over the end). Empty
// while more bytes may still come.
std::optional<Status> outcome(const ExactRead& read, const ReceiveBuffer& rx);

}  // namespace vornel::quic
