// The simulator's chaos faults as they are handed to a link: drawn whole, each
// with what a correct client takes from it, and recorded once.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <variant>

#include "chaos.hpp"
#include "feed/decode.hpp"
#include "feed/quic/stream_reading.hpp"
#include "feed/valid_utf8.hpp"
#include "feed/ws/frame_scan.hpp"
#include "market.hpp"
#include "sim_process.hpp"

namespace vornel::sim {
namespace {

// Draws one fault many times from a single chaos session and hands each result to a check
// function, which tests its fields and drops a label for the variant into a set. After the loop
// the size of that set must equal the count the case expects, so a variant that never comes up
// fails the test just as an unexpected one does. Each draw also writes to a record file, which is
// read back at the end and must hold one fault line per draw.
constexpr int draws_per_case = 200;

// Everything one connection's link is handed for `fault`, many times over.
struct DrawCase {
    // Becomes the suffix of the test's name, so it must be unique in the suite and hold only
    // characters that GoogleTest allows in names.
    const char* name;
    bool quic;
    Fault fault;
    // A fatal assertion inside a check returns from that check only: the loop over the draws goes
    // on, and the failed draw may add no label.
    void (*check)(const DrawnFault& drawn, std::set<std::string>& kinds);
};

// A fresh decoder for each call, so nothing left over from an earlier text can sway the answer.
bool decodes(std::string_view text) {
    FeedDecoder decoder;
    return decode_ws_message(decoder, text).ok();
}

// The label is the close code itself, which makes the size of the set the number of different
// codes drawn.
void check_close(const DrawnFault& drawn, std::set<std::string>& kinds) { kinds.insert(std::to_string(drawn.code)); }
void check_close_ws(const DrawnFault& drawn, std::set<std::string>& kinds) {
    // The case expects four variants, so each of these four codes must come up at least once.
    EXPECT_TRUE(drawn.code == 1000 || drawn.code == 1001 || drawn.code == 1011 || drawn.code == 4000) << drawn.code;
    check_close(drawn, kinds);
}
void check_close_quic(const DrawnFault& drawn, std::set<std::string>& kinds) {
    EXPECT_LT(drawn.code, 0x10000u);
    check_close(drawn, kinds);
}
void check_oversize_ws(const DrawnFault& drawn, std::set<std::string>& kinds) {
    // One byte past the limit is the smallest size a client has to refuse; one_frame tells which
    // limit is passed, that of a single frame or that of the whole message.
    EXPECT_EQ(drawn.size, drawn.one_frame ? kWsMaxFrameBytes + 1 : kWsMaxMessageBytes + 1);
    kinds.insert(drawn.one_frame ? "frame" : "message");
}
void check_oversize_quic(const DrawnFault& drawn, std::set<std::string>& kinds) {
    // Widened to 64 bits first, so the sum cannot wrap in a narrower type.
    EXPECT_EQ(drawn.size, std::uint64_t{kQuicMaxMessage} + 1);
    EXPECT_FALSE(drawn.one_frame);
    kinds.insert("length");
}
// A message's whole length, its first half sent.
void check_cut(const DrawnFault& drawn, std::set<std::string>& kinds) {
    // The division rounds down: a message of 101 bytes is cut to 50.
    EXPECT_EQ(drawn.bytes.size(), drawn.size / 2);
    EXPECT_TRUE(drawn.bytes.starts_with(R"({"type":"update")")) << drawn.bytes;
    kinds.insert("cut");
}
void check_ping_ws(const DrawnFault& drawn, std::set<std::string>& kinds) {
    // A WebSocket control frame carries at most 125 bytes of payload.
    EXPECT_LE(drawn.bytes.size(), 125u);
    // With an effect, the payload is itself a feed message and must decode to exactly that effect.
    // Without one it must be unusable as a feed message.
    if (drawn.effect) {
        FeedDecoder decoder;
        const auto decoded = decode_ws_message(decoder, drawn.bytes);
        ASSERT_TRUE(decoded.ok()) << drawn.bytes;
        EXPECT_EQ(*decoded, *drawn.effect);
    } else {
        // The decoder is asked only about valid UTF-8, since the first test short-circuits.
        EXPECT_TRUE(!valid_utf8(drawn.bytes) || !decodes(drawn.bytes)) << drawn.bytes;
    }
    kinds.insert(drawn.effect ? "update" : "other");
}
// Over QUIC the ping is an ordinary feed message instead of a control frame, so it must decode,
// and it changes nothing for the client.
void check_ping_quic(const DrawnFault& drawn, std::set<std::string>& kinds) {
    FeedDecoder decoder;
    const auto decoded = decode_ws_message(decoder, drawn.bytes);
    ASSERT_TRUE(decoded.ok()) << drawn.bytes;
    EXPECT_TRUE(std::holds_alternative<Ping>(*decoded));
    EXPECT_FALSE(drawn.effect.has_value());
    kinds.insert("ping");
}
void check_binary(const DrawnFault& drawn, std::set<std::string>& kinds) {
    if (drawn.effect) {
        // The tick's first update, whole; the rest of the tick follows as usual.
        FeedDecoder decoder;
        const auto decoded = decode_ws_message(decoder, drawn.bytes);
        ASSERT_TRUE(decoded.ok()) << drawn.bytes;
        EXPECT_EQ(*decoded, *drawn.effect);
        EXPECT_TRUE(std::holds_alternative<Update>(*drawn.effect));
    } else {
        EXPECT_FALSE(valid_utf8(drawn.bytes));
        EXPECT_TRUE(drawn.parts.empty());
    }
    kinds.insert(drawn.effect ? "update" : "not-utf8");
}
// With no effect allowed, check_binary takes its second branch, which is why the QUIC case expects
// one variant where ws expects two.
void check_binary_quic(const DrawnFault& drawn, std::set<std::string>& kinds) {
    EXPECT_FALSE(drawn.effect.has_value());
    check_binary(drawn, kinds);
}
void check_replace(const DrawnFault& drawn, std::set<std::string>& kinds) {
    // Fatal, because front() on an empty container is undefined.
    ASSERT_FALSE(drawn.parts.empty());
    const auto* snapshot = std::get_if<Snapshot>(&drawn.parts.front().message);
    ASSERT_NE(snapshot, nullptr);
    // The test's market has 200 symbols, so a smaller snapshot has left at least one out.
    EXPECT_LT(snapshot->symbols.size(), 200u);
    EXPECT_FALSE(drawn.effect.has_value());
    kinds.insert("snapshot");
}
void check_silence(const DrawnFault& drawn, std::set<std::string>& kinds) {
    // The test sets the spacing to 4 seconds; a silence lasts from half of that to twice that.
    EXPECT_GE(drawn.length, std::chrono::seconds(2));
    EXPECT_LE(drawn.length, std::chrono::seconds(8));
    kinds.insert("silence");
}
void check_garbage(const DrawnFault& drawn, std::set<std::string>& kinds) {
    EXPECT_FALSE(decodes(drawn.bytes)) << drawn.bytes;
    // The first 12 bytes tell the sorts of garbage apart, and the case expects exactly three. A
    // new sort, or a varying part within those bytes, changes the count.
    kinds.insert(drawn.bytes.substr(0, 12));
}
// For a fault that has no particulars: the code and the bytes must stay at zero and empty.
void check_nothing_drawn(const DrawnFault& drawn, std::set<std::string>& kinds) {
    EXPECT_EQ(drawn.code, 0u);
    EXPECT_TRUE(drawn.bytes.empty());
    kinds.insert("bare");
}

class SimChaosDraw : public ::testing::TestWithParam<std::pair<DrawCase, std::size_t>> {};

TEST_P(SimChaosDraw, EveryParticularIsDrawnAndTheFaultRecordedOnce) {
    const auto& [c, variants] = GetParam();
    // Declared first and so destroyed last, after the record inside the directory is closed.
    testing::TempDir dir;
    const std::string path = dir.file("record.jsonl").string();
    auto record = open_record(path, std::chrono::steady_clock::now());
    ASSERT_TRUE(record.ok()) << record.error().text;
    ChaosControl control;
    control.seed = 17;
    control.every = std::chrono::seconds(4);
    control.market = make_market(MarketConfig{.symbols = 200, .seed = 3});
    // Only a raw pointer is handed over; `record` keeps the ownership and has to outlive the
    // session.
    control.record = record->get();
    // Built once the control is filled in, because the session makes its first draw, from the
    // seed, on construction.
    ChaosSession session(control, 0, c.quic, c.quic ? "quic" : "ws");
    MarketFeed feed{control.market, control.plan, 0};
    std::set<std::string> kinds;
    for (int i = 0; i < draws_per_case; ++i) {
        // Taken before the draw, so a hold of 30 seconds counted from any moment within the draw
        // ends no earlier than `before` plus 30 seconds.
        const auto before = ChaosClock::now();
        const DrawnFault drawn = chaos_draw(session, feed, c.fault);
        EXPECT_EQ(drawn.kind, c.fault);
        c.check(drawn, kinds);
        // Only a stalled stream holds the client's later messages.
        if (c.fault == Fault::stall_stream) {
            EXPECT_GE(session.held_until, before + std::chrono::seconds(30));
        } else {
            EXPECT_LT(session.held_until, before);
        }
    }
    EXPECT_EQ(kinds.size(), variants);
    const auto faults = testing::record_lines(path, "event", "fault");
    // The record is still open for writing here, so the count also needs every line to have
    // reached the file by now.
    ASSERT_EQ(faults.size(), static_cast<std::size_t>(draws_per_case));
    const std::string name{fault_name(c.fault)};
    // A line without a detail reads as an empty string and fails the comparison instead of
    // throwing.
    for (const auto& line : faults) EXPECT_TRUE(line.value("detail", "").starts_with(name)) << line.dump();
}

// The number beside each case is the exact count of labels. CloseQuic expects as many as there are
// draws, so no code may repeat in 200 draws under the fixed seed; a change of the seed or of the
// order of draws can upset that, and the counts of the rarer variants too.
INSTANTIATE_TEST_SUITE_P(
    Faults, SimChaosDraw,
    ::testing::Values(std::pair{DrawCase{"CloseWs", false, Fault::close, check_close_ws}, std::size_t{4}},
                      std::pair{DrawCase{"CloseQuic", true, Fault::close, check_close_quic}, std::size_t{draws_per_case}},
                      std::pair{DrawCase{"ResetWs", false, Fault::reset, check_nothing_drawn}, std::size_t{1}},
                      std::pair{DrawCase{"OversizeWs", false, Fault::oversize, check_oversize_ws}, std::size_t{2}},
                      std::pair{DrawCase{"OversizeQuic", true, Fault::oversize, check_oversize_quic}, std::size_t{1}},
                      std::pair{DrawCase{"TruncateQuic", true, Fault::truncate, check_cut}, std::size_t{1}},
                      std::pair{DrawCase{"StallStreamQuic", true, Fault::stall_stream, check_cut}, std::size_t{1}},
                      std::pair{DrawCase{"PingWs", false, Fault::ping, check_ping_ws}, std::size_t{2}},
                      std::pair{DrawCase{"PingQuic", true, Fault::ping, check_ping_quic}, std::size_t{1}},
                      std::pair{DrawCase{"BinaryWs", false, Fault::binary, check_binary}, std::size_t{2}},
                      std::pair{DrawCase{"BinaryQuic", true, Fault::binary, check_binary_quic}, std::size_t{1}},
                      std::pair{DrawCase{"ReplaceWs", false, Fault::replace, check_replace}, std::size_t{1}},
                      std::pair{DrawCase{"SilenceQuic", true, Fault::silence, check_silence}, std::size_t{1}},
                      std::pair{DrawCase{"GarbageWs", false, Fault::garbage, check_garbage}, std::size_t{3}}),
    [](const auto& case_info) { return std::string(case_info.param.first.name); });

}  // namespace
}  // namespace vornel::sim
