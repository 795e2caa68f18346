#pragma once
// The buffer a WebSocket connection receives its messages into. A message may be
// up to its whole limit (64 MiB): the room for that is reserved once, as address
// space only, so a message is never copied while it grows and uses only the pages
// it fills; the pages of a large one go back to the system once it is applied.
// The decoder reads a message where it lies (the room after it is its padding)
// and gives back the pages it has read past as it goes.
#include <cstddef>
#include <string_view>

#include <boost/beast/core/flat_static_buffer.hpp>

#include "feed/decode.hpp"

namespace vornel {

class MessageBuffer {
public:
    // Throws std::bad_alloc when the address space cannot be reserved.
    explicit MessageBuffer(std::size_t max_message_bytes);
    ~MessageBuffer();
    MessageBuffer(const MessageBuffer&) = delete;
    MessageBuffer& operator=(const MessageBuffer&) = delete;

    // What the WebSocket layer reads a message into (at most max_message_bytes).
    boost::beast::flat_static_buffer_base& dynamic() { return buffer_; }
    std::string_view text() const;
    // The message as the decoder takes it: padded, its pages released as it is read.
    ReceivedText received();
    // Empties the buffer; after a large message its pages go back to the system.
    void clear();

private:
    char* base_ = nullptr;
    std::size_t mapped_ = 0;
    boost::beast::flat_static_buffer_base buffer_;
    std::size_t largest_ = 0;  // the largest message since the pages last went back
};

}  // namespace vornel
