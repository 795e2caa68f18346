// The WebSocket receive buffer: a message up to the limit fits with the padding the
// decoder needs after it, decoding in place gives back the pages it has read past, and
// a large message's pages go back once the buffer is cleared.
#include "feed/message_buffer.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "feed/decode.hpp"
#include "feed_server/encode.hpp"

namespace vornel {
namespace {

// Writes `text` into the buffer in pieces, as the WebSocket layer does.
void receive(MessageBuffer& buffer, const std::string& text) {
    auto& dynamic = buffer.dynamic();
    std::size_t done = 0;
    while (done < text.size()) {
        const std::size_t piece = std::min<std::size_t>(1536, text.size() - done);
        const auto room = dynamic.prepare(piece);
        std::memcpy(room.data(), text.data() + done, piece);
        dynamic.commit(piece);
        done += piece;
    }
}

// How many of the pages of [at, at + bytes) are resident.
std::size_t resident_pages(const char* at, std::size_t bytes) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t pages = (bytes + page - 1) / page;
    std::vector<unsigned char> flags(pages);
    if (::mincore(const_cast<char*>(at), pages * page, flags.data()) != 0) return pages;
    std::size_t resident = 0;
    for (unsigned char flag : flags) resident += flag & 1;
    return resident;
}

std::string snapshot_text(std::size_t rows) {
    Snapshot snapshot;
    for (std::size_t i = 0; i < rows; ++i) {
        SymbolRow row;
        row.sym = "S" + std::to_string(i);
        row.name = "A company with a long enough name " + std::to_string(i);
        row.last = 1.5;
        row.vol = 100;
        row.hod = 2.0;
        row.dvol = 150.0;
        snapshot.symbols.push_back(std::move(row));
    }
    return encode_ws_message(snapshot);
}

TEST(MessageBuffer, AMessageAtTheLimitFitsWithItsPadding) {
    constexpr std::size_t limit = std::size_t{1} << 20;
    MessageBuffer buffer(limit);
    const std::string text(limit, 'x');
    receive(buffer, text);
    EXPECT_EQ(buffer.text(), text);
    const ReceivedText received = buffer.received();
    EXPECT_EQ(received.size, limit);
    EXPECT_GE(received.capacity, received.size + kTextPadding);
    EXPECT_TRUE(received.release_read_pages);
    buffer.clear();
    EXPECT_TRUE(buffer.text().empty());
}

TEST(MessageBuffer, DecodingInPlaceGivesBackWhatItHasReadAndClearingTheRest) {
    MessageBuffer buffer(std::size_t{64} << 20);
    const std::string text = snapshot_text(80'000);  // about 7 MB
    ASSERT_GT(text.size(), std::size_t{6} << 20);
    receive(buffer, text);
    const ReceivedText received = buffer.received();
    ASSERT_GT(resident_pages(received.data, received.size) * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)),
              text.size() / 2);

    FeedDecoder decoder;
    const Result<FeedMessage> message = decode_feed_message(decoder, received);
    ASSERT_TRUE(message.ok()) << message.error().text;
    ASSERT_TRUE(std::holds_alternative<SnapshotTable>(*message));
    EXPECT_EQ(std::get<SnapshotTable>(*message).rows.size(), 80'000u);
    // The first megabytes of the text, long read past, are no longer resident.
    EXPECT_EQ(resident_pages(received.data, std::size_t{4} << 20), 0u);

    buffer.clear();
    EXPECT_EQ(resident_pages(received.data, text.size()), 0u);
}

TEST(MessageBuffer, SmallMessagesKeepTheirPagesForTheNext) {
    MessageBuffer buffer(std::size_t{64} << 20);
    const std::string text(64 * 1024, ' ');
    receive(buffer, text);
    const char* at = buffer.received().data;
    buffer.clear();
    EXPECT_GT(resident_pages(at, text.size()), 0u);
}

}  // namespace
}  // namespace vornel
