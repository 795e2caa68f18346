/*
 * Builds the bytes a server might send, an HTTP upgrade response followed by WebSocket frames, and
 * passes them to scan_received in pieces of chosen sizes. The FrameScan keeps its position between
 * calls, so the response has to go in first and every scenario starts with a new scan. The
 * returned count says how many of the given bytes may be used; the tests compare it with the
 * input, together with the failed flag, the phase and the time of the last progress.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "feed/ws_frame_scan.hpp"

namespace vornel {
namespace {

using Bytes = std::vector<unsigned char>;

constexpr std::uint64_t MiB = 1ull << 20;
// The blank line at the end matters: until the scan has seen it, the bytes count as HTTP and no
// frame is looked for.
const std::string response = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n";

// Encodes the length in its shortest form: up to 125 in the second byte itself, up to 65535 as 126
// and two bytes, above that as 127 and eight bytes, high byte first. A length of 300 (0x012c)
// gives 126, 1, 44. The mask bit shares the second byte with the length.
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
    // The key adds four bytes to the header. Payloads are never XORed with it, since these tests
    // only depend on how many payload bytes there are.
    if (masked) h.insert(h.end(), {1, 2, 3, 4});
    return h;
}

// One step of a received stream: header bytes, or a run of payload bytes.
struct Piece {
    Bytes bytes;
    std::uint64_t payload = 0;  // zero bytes of payload to feed after `bytes`
};

// The payload run is as long as the header declares, so the next piece starts on a frame boundary.
// Huge lengths are fine in cases that expect refusal: feed stops at the header and never produces
// the payload.
Piece frame(bool fin, unsigned opcode, std::uint64_t length, bool masked = false) {
    return Piece{header(fin, opcode, length, masked), length};
}

// Feeds `bytes`; true when all of them may be used.
bool take(FrameScan& scan, std::span<const unsigned char> bytes) {
    return scan_received(scan, bytes, LivenessClock::time_point{}) == bytes.size() && !scan.failed;
}

// True when every byte of the stream may be used.
bool feed(FrameScan& scan, const std::vector<Piece>& pieces, std::size_t chunk = 1 << 20) {
    // Shared by all calls, so the many runs don't each allocate a megabyte.
    static const Bytes zeros(MiB, 0);
    const Bytes head(response.begin(), response.end());
    if (!take(scan, head)) return false;
    for (const auto& piece : pieces) {
        // With a chunk of 1 a ten-byte header takes ten calls, which makes the scan carry a
        // half-read length from one call to the next. A chunk of 0 would never advance.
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

// Both limits are inclusive: a frame may have 16 MiB and a message 64 MiB over its fragments. Four
// fragments of 16 MiB pass, and a fifth of a single byte is refused. Opcodes 9 and 10 may come
// between fragments without adding to the sum.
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
        // Pieces of 3 cut a ten-byte header as 3, 3, 3 and 1, so the cuts fall inside the extended
        // length.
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
    // The second "\r" has to count as the start of a new match. If it dropped the match to
    // nothing, the "\n" after it would be lost and only the last "\r\n" would match, leaving the
    // scan in http_head.
    const std::string c = "HTTP/1.1 101 OK\r\r\n\r\n";
    EXPECT_TRUE(take(doubled, {reinterpret_cast<const unsigned char*>(c.data()), c.size()}));
    EXPECT_EQ(doubled.phase, FrameScan::Phase::frame_head);
}

// The lengths sit on both sides of each change of encoding (125 and 126, 65535 and 65536), and the
// frame of 300 is masked, so a header measured wrongly would throw off every frame after it.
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
        // Stops at the first refusal, so usable is the sum of what was handed on up to and
        // including the failing read.
        for (std::size_t at = 0; at < stream.size() && !scan.failed; at += chunk) {
            const std::size_t n = std::min(chunk, stream.size() - at);
            usable += scan_received(scan, {stream.data() + at, n}, LivenessClock::time_point{});
        }
        EXPECT_TRUE(scan.failed);
        // Everything before the offending header is handed on (plus the part of that
        // header an earlier read already handed on), nothing after it.
        EXPECT_GE(usable, good);
        // The refused header has ten bytes. Read one at a time, up to nine of them may have been
        // handed on before the scan could judge the length.
        EXPECT_LT(usable, good + over.size());
        // Only the largest chunk holds the whole stream. No earlier read can then have passed part
        // of the bad header, so the count is exact.
        if (chunk >= stream.size()) {
            EXPECT_EQ(usable, good);
        }
    }
}

// Failure is final for a scan: even a header that is valid by itself gets a count of 0 afterwards.
TEST(WsFrameScan, StaysFailed) {
    FrameScan scan;
    ASSERT_FALSE(feed(scan, {frame(true, 1, 16 * MiB + 1)}));
    const Bytes small = header(true, 1, 1);
    EXPECT_EQ(scan_received(scan, small, LivenessClock::time_point{}), 0u);
}

// Bytes that arrive at a second of their own.
struct Arrival {
    Bytes bytes;
    // Starts at 1 in the cases, because 0 in progress_at means no progress yet.
    int second;
};

struct ProgressCase {
    const char* name;
    std::vector<Arrival> arrivals;
    std::vector<int> progress_at;  // after each arrival: the second of the last progress (0: none yet)
};

Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The parentheses ask for n copies; braces would mean a list of two elements.
Bytes payload(std::size_t n) { return Bytes(n, 'x'); }

constexpr std::size_t KiB = 1024;

TEST(WsFrameScan, ProgressIsAWholeFrameOrSixteenKibOfAMessage) {
    // In the 40 KiB frame, 20 KiB have come by second 3, which counts; the 10 KiB at second 4 are
    // too few for the next step, the 9 KiB at second 5 reach it, and the last 1 KiB completes the
    // frame. In the Ping case the 15 KiB before the Ping are forgotten: 2 KiB more leave the time
    // at 2, and 14 KiB after that make 16.
    const ProgressCase cases[] = {
        {"a Ping and a Pong, each whole", {{cat(header(true, 9, 4), payload(4)), 1}, {header(true, 10, 0), 2}}, {1, 2}},
        {"a frame header alone", {{header(true, 1, 100), 1}}, {0}},
        {"a small message trickled byte by byte counts when whole",
         {{header(true, 1, 3), 1}, {payload(1), 2}, {payload(1), 3}, {payload(1), 4}},
         {0, 0, 0, 4}},
        {"a Pong cut in two counts when whole", {{cat(header(true, 10, 4), payload(2)), 1}, {payload(2), 2}}, {0, 2}},
        {"a fragment whole is not the message whole",
         {{cat(header(false, 1, 10), payload(10)), 1}, {cat(header(true, 0, 10), payload(10)), 2}},
         {0, 2}},
        {"every 16 KiB of a large frame, then its end",
         {{header(true, 2, 40 * KiB), 1},
          {payload(10 * KiB), 2},
          {payload(10 * KiB), 3},
          {payload(10 * KiB), 4},
          {payload(9 * KiB), 5},
          {payload(1 * KiB), 6}},
         {0, 0, 3, 3, 5, 6}},
        {"16 KiB over the fragments of one message",
         {{cat(header(false, 1, 12 * KiB), payload(12 * KiB)), 1}, {cat(header(true, 0, 12 * KiB), payload(4 * KiB)), 2}},
         {0, 2}},
        {"a Ping between two fragments counts, the fragments' bytes start again",
         {{cat(header(false, 1, 15 * KiB), payload(15 * KiB)), 1},
          {cat(header(true, 9, 0), header(true, 0, 20 * KiB)), 2},
          {payload(2 * KiB), 3},
          {payload(14 * KiB), 4}},
         {0, 2, 2, 4}},
        {"control payload is no message progress", {{cat(header(true, 8, 125), payload(124)), 1}}, {0}},
    };
    const auto at = [](int second) { return LivenessClock::time_point{std::chrono::seconds(second)}; };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FrameScan scan;
        const Bytes head(response.begin(), response.end());
        ASSERT_EQ(scan_received(scan, head, at(0)), head.size());
        ASSERT_EQ(c.arrivals.size(), c.progress_at.size());
        for (std::size_t i = 0; i < c.arrivals.size(); ++i) {
            const auto& arrival = c.arrivals[i];
            ASSERT_EQ(scan_received(scan, arrival.bytes, at(arrival.second)), arrival.bytes.size());
            EXPECT_EQ(scan.progress.last, at(c.progress_at[i])) << "after arrival " << i;
        }
    }
}

}  // namespace
}  // namespace vornel
