#include "term/input_reader.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string_view>
#include <thread>

#include "term/event_print.hpp"

namespace vornel::term {
namespace {

using namespace std::chrono_literals;

// The input and wake pipes of one reader.
struct Pipes {
    int input[2] = {-1, -1};
    int wake[2] = {-1, -1};
    Pipes() {
        EXPECT_EQ(::pipe2(input, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(wake, O_CLOEXEC | O_NONBLOCK), 0);
    }
    ~Pipes() {
        for (int fd : {input[0], input[1], wake[0], wake[1]})
            if (fd >= 0) ::close(fd);
    }
    void type(std::string_view bytes) const {
        ASSERT_EQ(::write(input[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    void close_input() {
        ::close(input[1]);
        input[1] = -1;
    }
};

// Generous: a test machine may be slow; a correct reader returns long before.
constexpr auto kPatience = 10s;

std::optional<Event> next(InputReader& reader, std::chrono::milliseconds timeout = kPatience) {
    auto event = reader.next_event(timeout);
    EXPECT_TRUE(event.ok()) << (event.ok() ? "" : event.error().text);
    return event.ok() ? *event : std::nullopt;
}

TEST(InputReader, ReadsEventsInOrder) {
    Pipes p;
    InputReader reader(p.input[0], p.wake[0]);
    p.type("a\x1b[A\xc3\xa9");
    EXPECT_EQ(next(reader), std::optional<Event>(char_key(U'a')));
    EXPECT_EQ(next(reader), std::optional<Event>(code_key(KeyCode::Up)));
    EXPECT_EQ(next(reader), std::optional<Event>(char_key(U'é')));
}

TEST(InputReader, SequenceSplitOverTwoReads) {
    Pipes p;
    InputReader reader(p.input[0], p.wake[0]);
    p.type("\x1b[1;");
    p.type("5A");
    EXPECT_EQ(next(reader), std::optional<Event>(code_key(KeyCode::Up, kControl)));
}

TEST(InputReader, LoneEscapeIsDeliveredAfterTheWait) {
    Pipes p;
    InputReader reader(p.input[0], p.wake[0]);
    p.type("\x1b");
    EXPECT_EQ(next(reader), std::optional<Event>(code_key(KeyCode::Esc)));
    p.type("q");
    EXPECT_EQ(next(reader), std::optional<Event>(char_key(U'q')));
}

TEST(InputReader, EscapeStillPendingWhenTheCallerTimesOutIsKept) {
    Pipes p;
    InputReader reader(p.input[0], p.wake[0]);
    p.type("\x1b");
    // A zero wait returns at once; the ESC is neither lost nor doubled.
    auto first = reader.next_event(0ms);
    ASSERT_TRUE(first.ok());
    std::optional<Event> got = *first;
    if (!got) got = next(reader);
    EXPECT_EQ(got, std::optional<Event>(code_key(KeyCode::Esc)));
    p.type("x");
    EXPECT_EQ(next(reader), std::optional<Event>(char_key(U'x')));
}

// The rest of a sequence that came while the caller was busy elsewhere (drawing a frame)
// completes it, however long ago its first part was read: the wait for more bytes is over
// only when no byte is waiting.
TEST(InputReader, SequenceRestWaitingUnreadCompletesIt) {
    Pipes p;
    InputReader reader(p.input[0], p.wake[0]);
    p.type("\x1b[<35;1");
    EXPECT_EQ(next(reader, 5ms), std::nullopt);  // the first part is read and waits for more
    p.type("0;5M3");
    std::this_thread::sleep_for(2 * InputReader::kEscapeWait);  // the caller is busy
    EXPECT_EQ(next(reader), std::optional<Event>(MouseEvent{MouseKind::Moved, 0, 9, 4, 0}));
    EXPECT_EQ(next(reader), std::optional<Event>(char_key(U'3')));
}

TEST(InputReader, UnfinishedPasteIsDeliveredAfterItsWait) {
    Pipes p;
    InputReader reader(p.input[0], p.wake[0]);
    p.type("\x1b[200~abc");
    EXPECT_EQ(next(reader), std::optional<Event>(PasteEvent{"abc"}));
}

TEST(InputReader, NothingTypedTimesOut) {
    Pipes p;
    InputReader reader(p.input[0], p.wake[0]);
    auto event = reader.next_event(20ms);
    ASSERT_TRUE(event.ok());
    EXPECT_FALSE(event->has_value());
}

TEST(InputReader, WakeEndsTheWaitAndIsDrained) {
    Pipes p;
    InputReader reader(p.input[0], p.wake[0]);
    ASSERT_EQ(::write(p.wake[1], "!!", 2), 2);
    // Far longer than any test may take: only the wake-up can end it.
    auto event = reader.next_event(std::chrono::minutes(10));
    ASSERT_TRUE(event.ok());
    EXPECT_FALSE(event->has_value());
    char byte;
    EXPECT_EQ(::read(p.wake[0], &byte, 1), -1) << "the wake pipe is drained";
    p.type("k");
    EXPECT_EQ(next(reader), std::optional<Event>(char_key(U'k')));
}

TEST(InputReader, ClosedInputIsAnErrorNotABusyLoop) {
    Pipes p;
    InputReader reader(p.input[0], p.wake[0]);
    p.type("z");
    p.close_input();
    EXPECT_EQ(next(reader), std::optional<Event>(char_key(U'z')));
    auto event = reader.next_event(std::chrono::minutes(10));
    ASSERT_FALSE(event.ok());
    EXPECT_NE(event.error().text.find("closed"), std::string::npos) << event.error().text;
}

TEST(InputReader, UnreadableInputIsAnError) {
    int closed[2];
    ASSERT_EQ(::pipe(closed), 0);
    ::close(closed[0]);
    ::close(closed[1]);
    for (const int fd : {-1, closed[0]}) {
        InputReader reader(fd, -1);
        auto event = reader.next_event(std::chrono::minutes(10));
        EXPECT_FALSE(event.ok()) << "fd " << fd;
    }
}

}  // namespace
}  // namespace vornel::term
