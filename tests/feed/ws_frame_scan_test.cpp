#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "feed/ws_frame_scan.hpp"

namespace vornel {
namespace {

using Bytes = std::vector<unsigned char>;

constexpr std::uint64_t MiB = 1ull << 20;
const std::string response = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n";

Bytes header(bool fin, unsigned opcode, std::uint64_t length, bool masked = false) {
    Bytes h{static_cast<unsigned char>((fin ? 0x80 : 0) | opcode)};
    const unsigned char mask_bit = masked ? 0x80 : 0;
    if (length < 126) {
        h.push_back(static_cast<unsigned char>(mask_bit | length));
    } else if (length <= 0xffff) {
        h.push_back(mask_bit | 126);
        h.push_back(static_cast<unsigned char>(length >> 8));
        h.push_back(static_cast<unsigned char>(length));
    } else {
        h.push_back(mask_bit | 127);
        for (int shift = 56; shift >= 0; shift -= 8) h.push_back(static_cast<unsigned char>(length >> shift));
    }
    if (masked) h.insert(h.end(), {1, 2, 3, 4});
    return h;
}

// One step of a received stream: header bytes, or a run of payload bytes.
struct Piece {
    Bytes bytes;
    std::uint64_t payload = 0;  // zero bytes of payload to feed after `bytes`
};

Piece frame(bool fin, unsigned opcode, std::uint64_t length, bool masked = false) {
    return Piece{header(fin, opcode, length, masked), length};
}

// Feeds `bytes`; true when all of them may be used.
bool take(FrameScan& scan, std::span<const unsigned char> bytes) {
    return scan_received(scan, bytes) == bytes.size() && !scan.failed;
}

// True when every byte of the stream may be used.
bool feed(FrameScan& scan, const std::vector<Piece>& pieces, std::size_t chunk = 1 << 20) {
    static const Bytes zeros(MiB, 0);
    const Bytes head(response.begin(), response.end());
    if (!take(scan, head)) return false;
    for (const auto& piece : pieces) {
        for (std::size_t at = 0; at < piece.bytes.size(); at += chunk) {
            const std::size_t n = std::min(chunk, piece.bytes.size() - at);
            if (!take(scan, {piece.bytes.data() + at, n})) return false;
        }
        for (std::uint64_t left = piece.payload; left > 0;) {
            // Headers go in `chunk`-sized pieces; payload runs in large ones to stay quick.
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
            if (!take(scan, {zeros.data(), n})) return false;
            left -= n;
        }
    }
    return true;
}

struct ScanCase {
    const char* name;
    std::vector<Piece> pieces;
    bool ok;
};

TEST(WsFrameScan, FrameAndMessageLimits) {
    const ScanCase cases[] = {
        {"small text frames", {frame(true, 1, 5), frame(true, 1, 200), frame(true, 2, 70000)}, true},
        {"frame of exactly 16 MiB", {frame(true, 1, 16 * MiB)}, true},
        {"frame one byte over 16 MiB", {frame(true, 1, 16 * MiB + 1)}, false},
        {"binary frame over 16 MiB", {frame(true, 2, 17 * MiB)}, false},
        {"length with the top bit set", {frame(true, 1, 0x8000000000000000ull)}, false},
        {"continuation frame over 16 MiB", {frame(false, 1, 10), frame(true, 0, 16 * MiB + 1)}, false},
        {"message of exactly 64 MiB in four frames",
         {frame(false, 1, 16 * MiB), frame(false, 0, 16 * MiB), frame(false, 0, 16 * MiB), frame(true, 0, 16 * MiB)},
         true},
        {"message one byte over 64 MiB",
         {frame(false, 1, 16 * MiB), frame(false, 0, 16 * MiB), frame(false, 0, 16 * MiB), frame(false, 0, 16 * MiB),
          frame(true, 0, 1)},
         false},
        {"control frames do not count toward the message",
         {frame(false, 1, 16 * MiB), frame(true, 9, 125), frame(false, 0, 16 * MiB), frame(true, 10, 125),
          frame(false, 0, 16 * MiB), frame(true, 9, 125), frame(true, 0, 16 * MiB)},
         true},
        {"the count starts again with every message",
         {frame(false, 1, 16 * MiB), frame(false, 0, 16 * MiB), frame(false, 0, 16 * MiB), frame(true, 0, 16 * MiB),
          frame(false, 2, 16 * MiB), frame(false, 0, 16 * MiB), frame(false, 0, 16 * MiB), frame(true, 0, 16 * MiB)},
         true},
        {"masked frame headers are skipped whole", {frame(true, 1, 300, true), frame(true, 1, 16 * MiB + 1, true)}, false},
        {"empty frames", {frame(true, 1, 0), frame(true, 9, 0), frame(true, 1, 0)}, true},
    };
    for (const auto& c : cases) {
        for (const std::size_t chunk : {std::size_t{1} << 20, std::size_t{1}, std::size_t{3}}) {
            SCOPED_TRACE(std::string(c.name) + ", fed in pieces of " + std::to_string(chunk));
            FrameScan scan;
            EXPECT_EQ(feed(scan, c.pieces, chunk), c.ok);
            EXPECT_EQ(scan.failed, !c.ok);
        }
    }
}

TEST(WsFrameScan, HttpHeadIsNotTakenForFrames) {
    FrameScan scan;
    // Header bytes that would declare a huge frame, inside the HTTP response: ignored.
    const std::string head = "HTTP/1.1 101 OK\r\nX: \x7f\xff\xff\xff\r\n\r\n";
    EXPECT_TRUE(take(scan, {reinterpret_cast<const unsigned char*>(head.data()), head.size()}));
    EXPECT_EQ(scan.phase, FrameScan::Phase::frame_head);
    // A lone "\r\n\r" then "\n" split over two reads still ends the head.
    FrameScan split;
    const std::string a = "HTTP/1.1 101 OK\r\n\r", b = "\n";
    EXPECT_TRUE(take(split, {reinterpret_cast<const unsigned char*>(a.data()), a.size()}));
    EXPECT_EQ(split.phase, FrameScan::Phase::http_head);
    EXPECT_TRUE(take(split, {reinterpret_cast<const unsigned char*>(b.data()), b.size()}));
    EXPECT_EQ(split.phase, FrameScan::Phase::frame_head);
    // "\r\r\n\r\n" ends it too.
    FrameScan doubled;
    const std::string c = "HTTP/1.1 101 OK\r\r\n\r\n";
    EXPECT_TRUE(take(doubled, {reinterpret_cast<const unsigned char*>(c.data()), c.size()}));
    EXPECT_EQ(doubled.phase, FrameScan::Phase::frame_head);
}

TEST(WsFrameScan, FramesAndPayloadsSharingReads) {
    // One contiguous stream: head, small frames with their payloads, then a frame over the limit.
    Bytes stream(response.begin(), response.end());
    for (const std::uint64_t length : {0ull, 5ull, 125ull, 126ull, 300ull, 65535ull, 65536ull}) {
        const Bytes h = header(true, 1, length, length == 300);
        stream.insert(stream.end(), h.begin(), h.end());
        stream.insert(stream.end(), length, 'x');
    }
    const std::size_t good = stream.size();
    const Bytes over = header(true, 2, 16 * MiB + 1);
    stream.insert(stream.end(), over.begin(), over.end());
    for (const std::size_t chunk : {1, 2, 7, 100, 4096, 1 << 20}) {
        SCOPED_TRACE(chunk);
        FrameScan scan;
        std::size_t usable = 0;
        for (std::size_t at = 0; at < stream.size() && !scan.failed; at += chunk) {
            const std::size_t n = std::min(chunk, stream.size() - at);
            usable += scan_received(scan, {stream.data() + at, n});
        }
        EXPECT_TRUE(scan.failed);
        // Everything before the offending header is handed on (plus the part of that
        // header an earlier read already handed on), nothing after it.
        EXPECT_GE(usable, good);
        EXPECT_LT(usable, good + over.size());
        if (chunk >= stream.size()) {
            EXPECT_EQ(usable, good);
        }
    }
}

TEST(WsFrameScan, StaysFailed) {
    FrameScan scan;
    ASSERT_FALSE(feed(scan, {frame(true, 1, 16 * MiB + 1)}));
    const Bytes small = header(true, 1, 1);
    EXPECT_EQ(scan_received(scan, small), 0u);
}

}  // namespace
}  // namespace vornel
