/*
 * Tracks WebSocket frames across arbitrary splits of a received byte stream, keeping its whole
 * position in the caller's FrameScan. It passes over the HTTP head, then alternates between
 * collecting a frame header and skipping that frame's payload. A complete header is checked
 * against the size limits before any of its payload is skipped, and a breach marks the scan as
 * failed for good. Payload bytes and finished frames are reported to the scan's progress record
 * along the way.
 */
#include "feed/ws/frame_scan.hpp"

#include <algorithm>

namespace vornel {
namespace {

// Header bytes needed once the first two are known.
std::size_t header_size(const FrameScan& scan) {
    // The low seven bits give the length itself up to 125; 126 and 127 announce a 2-byte or 8-byte
    // length field. The largest sum, 2 + 8 + 4 = 14, is exactly the size of `head`.
    const unsigned length7 = scan.head[1] & 0x7f;
    const std::size_t extended = length7 == 126 ? 2 : length7 == 127 ? 8 : 0;
    const std::size_t mask = (scan.head[1] & 0x80) ? 4 : 0;
    return 2 + extended + mask;
}

std::uint64_t payload_length(const FrameScan& scan) {
    const unsigned length7 = scan.head[1] & 0x7f;
    if (length7 < 126) return length7;
    const std::size_t bytes = length7 == 126 ? 2 : 8;
    std::uint64_t length = 0;
    // Most significant byte first: 0x01 then 0x00 gives 1 << 8 | 0 = 256.
    for (std::size_t i = 0; i < bytes; ++i) length = (length << 8) | scan.head[2 + i];
    return length;
}

// False when the frame breaks a limit.
bool header_complete(FrameScan& scan) {
    const std::uint64_t length = payload_length(scan);
    // Checked before the addition below, so `message_bytes` grows by at most one frame limit and
    // cannot wrap.
    if (length > kWsMaxFrameBytes) return false;
    const unsigned opcode = scan.head[0] & 0x0f;
    const bool control = (opcode & 0x08) != 0;
    // Control frames may come between the fragments of a message, so they must leave its running
    // total alone.
    if (!control) {
        if (opcode != 0) scan.message_bytes = 0;  // a new data message starts
        scan.message_bytes += length;
        if (scan.message_bytes > kWsMaxMessageBytes) return false;
        if (scan.head[0] & 0x80) scan.message_bytes = 0;  // final frame
    }
    scan.data_frame = !control;
    scan.ends_something = control || (scan.head[0] & 0x80) != 0;
    scan.head_size = 0;
    scan.payload_left = length;
    // An empty payload skips the payload phase, which otherwise would wait for bytes that belong
    // to the next frame.
    scan.phase = length > 0 ? FrameScan::Phase::payload : FrameScan::Phase::frame_head;
    return true;
}

// The frame just read to its end.
void frame_complete(FrameScan& scan, LivenessClock::time_point now) {
    if (scan.ends_something) note_whole(scan.progress, now);
}

}  // namespace

std::size_t scan_received(FrameScan& scan, std::span<const unsigned char> bytes, LivenessClock::time_point now) {
    if (scan.failed) return 0;
    std::size_t at = 0;
    // Where the header being read began in these bytes; 0 when it began in earlier ones.
    std::size_t header_start = 0;
    while (at < bytes.size()) {
        switch (scan.phase) {
            case FrameScan::Phase::http_head: {
                static constexpr unsigned char kBlankLine[] = {'\r', '\n', '\r', '\n'};
                const unsigned char byte = bytes[at++];
                if (byte == kBlankLine[scan.blank_line_matched]) {
                    scan.blank_line_matched += 1;
                } else {
                    // A mismatched '\r' may itself start the blank line, so it counts as the first
                    // match.
                    scan.blank_line_matched = byte == '\r' ? 1 : 0;
                }
                if (scan.blank_line_matched == 4) scan.phase = FrameScan::Phase::frame_head;
                break;
            }
            case FrameScan::Phase::frame_head: {
                if (scan.head_size == 0) header_start = at;
                scan.head[scan.head_size++] = bytes[at++];
                // The test for two bytes comes first because `header_size` reads `head[1]`, which
                // until then holds a byte of an earlier header.
                if (scan.head_size < 2 || scan.head_size < header_size(scan)) break;
                if (!header_complete(scan)) {
                    scan.failed = true;
                    return header_start;
                }
                if (scan.payload_left == 0) frame_complete(scan, now);
                break;
            }
            case FrameScan::Phase::payload: {
                // The minimum is taken in 64 bits; the result never exceeds the bytes at hand, so
                // the cast loses nothing.
                const auto skip = static_cast<std::size_t>(std::min<std::uint64_t>(scan.payload_left, bytes.size() - at));
                at += skip;
                scan.payload_left -= skip;
                if (scan.data_frame) note_partial(scan.progress, skip, now);
                if (scan.payload_left == 0) {
                    scan.phase = FrameScan::Phase::frame_head;
                    frame_complete(scan, now);
                }
                break;
            }
        }
    }
    return bytes.size();
}

}  // namespace vornel
