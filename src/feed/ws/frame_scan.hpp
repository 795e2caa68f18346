#pragma once
// Size limits on what a WebSocket client receives. The WebSocket library
// limits whole messages only, so the client also watches the frame headers
// in the byte stream: after the HTTP response's blank line, each frame
// header gives the payload length, which is checked and then skipped.
// The same walk notes the service's progress (liveness.hpp): each control
// frame and each data message received whole, and the payload of a data
// message as it comes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "feed/liveness.hpp"

namespace vornel {

inline constexpr std::uint64_t kWsMaxFrameBytes = 16ull << 20;    // 16 MiB
inline constexpr std::uint64_t kWsMaxMessageBytes = 64ull << 20;  // 64 MiB

struct FrameScan {
    enum class Phase { http_head, frame_head, payload };
    Phase phase = Phase::http_head;
    unsigned blank_line_matched = 0;       // bytes of "\r\n\r\n" seen in a row
    std::array<unsigned char, 14> head{};  // the frame header read so far
    std::size_t head_size = 0;
    std::uint64_t payload_left = 0;
    std::uint64_t message_bytes = 0;  // payload of the data message so far (control frames excluded)
    bool data_frame = false;          // the frame being read belongs to a data message
    bool ends_something = false;      // ... and is a control frame or a message's final frame
    bool failed = false;
    Progress progress;
};

// Follows the next received bytes and returns how many of them may be used:
// all of them, or, when a frame header among them declares more than
// kWsMaxFrameBytes of payload or takes a data message beyond
// kWsMaxMessageBytes, only those before that header (so the messages that
// came complete before it are still delivered). The scan is then failed and
// stays failed; later bytes are not to be used. The bytes arrived at `now`.
std::size_t scan_received(FrameScan& scan, std::span<const unsigned char> bytes, LivenessClock::time_point now);

}  // namespace vornel
