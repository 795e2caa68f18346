#include "app/main_loop.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/frame.hpp"
#include "app/keys.hpp"
#include "term/input_decoder.hpp"
#include "term/signals.hpp"

namespace vornel {
namespace {

// The loop over pipes: keys are written into `input`, frames are collected from `output`.
class MainLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::pipe(input_), 0);
        ASSERT_EQ(::pipe(output_), 0);
        drain_ = std::thread([this] {
            char chunk[4096];
            ssize_t n;
            while ((n = ::read(output_[0], chunk, sizeof chunk)) > 0) written_.append(chunk, static_cast<size_t>(n));
        });
    }
    void TearDown() override {
        close_fd(input_[0]);
        close_fd(input_[1]);
        close_fd(output_[1]);
        if (drain_.joinable()) drain_.join();
        close_fd(output_[0]);
    }
    static void close_fd(int& fd) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    void type(std::string_view bytes) {
        ASSERT_EQ(::write(input_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Runs the loop to its end, then closes the screen side and collects what was written.
    Result<LoopEnd> run(std::function<Result<term::Size>()> read_size) {
        term::Surface surface(output_[1]);
        term::InputReader reader(input_[0], -1);
        Result<LoopEnd> end = run_main_loop(shared_, LoopIo{surface, reader, std::move(read_size)});
        last_area_ = surface.shown().area();
        close_fd(output_[1]);
        drain_.join();
        return end;
    }
    static std::function<Result<term::Size>()> fixed(term::Size size) {
        return [size] { return Result<term::Size>(size); };
    }

    int input_[2] = {-1, -1};
    int output_[2] = {-1, -1};
    std::thread drain_;
    std::string written_;
    term::Rect last_area_;
    SharedApp shared_{50};
};

TEST_F(MainLoopTest, KeysReachTheKeyHandlerInOrderUntilQuit) {
    type("3q9");  // "9" comes after the quit and is never handled
    const auto end = run(fixed({80, 24}));
    ASSERT_TRUE(end) << end.error().text;
    EXPECT_EQ(*end, LoopEnd::QuitKey);
    EXPECT_EQ(shared_.app.tab, 2u);
    EXPECT_NE(written_.find("quillmark"), std::string::npos);  // the first frame was written
}

TEST_F(MainLoopTest, ControlCQuits) {
    type("\x03");
    const auto end = run(fixed({80, 24}));
    ASSERT_TRUE(end) << end.error().text;
    EXPECT_EQ(*end, LoopEnd::QuitKey);
}

TEST_F(MainLoopTest, MouseFocusAndPasteBytesNeverReachTheKeyHandler) {
    // Had any of these reached the handler as characters, "/" would have opened the
    // search line and the final "q" would have been typed into it instead of quitting.
    type("\x1b[<0;5;5M\x1b[<35;10;3m\x1b[M #!\x1b[32;7;9M\x1b[I\x1b[O\x1b[200~/2q\x1b[201~q");
    const auto end = run(fixed({80, 24}));
    ASSERT_TRUE(end) << end.error().text;
    EXPECT_EQ(*end, LoopEnd::QuitKey);
    EXPECT_EQ(shared_.app.tab, 0u);
    EXPECT_FALSE(shared_.app.search_mode);
    EXPECT_EQ(shared_.app.search_query, "");
}

TEST_F(MainLoopTest, EndOfInputIsAFailure) {
    type("1");
    close_fd(input_[1]);
    const auto end = run(fixed({80, 24}));
    EXPECT_FALSE(end);
}

TEST_F(MainLoopTest, EachFrameFollowsTheSizeReadAsItIsDrawn) {
    int calls = 0;
    type("2");  // "2" changes the view: a second frame, at the new size; "q" once it is drawn
    const auto end = run([this, &calls]() -> Result<term::Size> {
        if (++calls == 2) type("q");
        return calls == 1 ? term::Size{80, 24} : term::Size{100, 30};
    });
    ASSERT_TRUE(end) << end.error().text;
    EXPECT_GE(calls, 2);
    EXPECT_EQ(last_area_, (term::Rect{0, 0, 100, 30}));
}

// Page Down moves by the page size, so the scroll shows which page size the key got:
// the number of table rows of the frame on screen.
TEST_F(MainLoopTest, KeysGetThePageSizeOfTheFrameOnScreen) {
    struct Case {
        Result<term::Size> size;
        std::size_t expected_scroll;
    };
    const std::vector<Case> cases = {
        {term::Size{80, 30}, 18},
        {term::Size{80, 12}, 0},
        {fail("unreadable"), 20},
    };
    for (const auto& c : cases) {
        SharedApp shared(50);
        shared.app.tab = 8;  // the after-hours view: every row counts, no cap
        shared.app.ah_rows.resize(100);
        int in[2];
        int out[2];
        ASSERT_EQ(::pipe(in), 0);
        ASSERT_EQ(::pipe2(out, O_NONBLOCK), 0);
        const std::string keys = "\x1b[6~q";  // Page Down, then quit
        ASSERT_EQ(::write(in[1], keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
        term::Surface surface(out[1]);
        term::InputReader reader(in[0], -1);
        const auto end = run_main_loop(shared, LoopIo{surface, reader, [&] { return c.size; }});
        EXPECT_TRUE(end);
        EXPECT_EQ(shared.app.scroll, c.expected_scroll);
        for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
    }
}

// Frames are counted by the size reads: the loop reads the size once for each frame.
// Each frame records the view it showed.
struct FrameLog {
    std::vector<std::size_t> tabs;  // the tab shown by each frame, in order
    std::function<Result<term::Size>()> reader(const SharedApp& shared) {
        return [this, &shared]() -> Result<term::Size> {
            tabs.push_back(shared.app.tab);  // the main thread is the only writer of tab
            return term::Size{80, 24};
        };
    }
    // The views shown, each once, in the order they were first shown.
    std::vector<std::size_t> views() const {
        std::vector<std::size_t> out;
        for (std::size_t tab : tabs)
            if (out.empty() || out.back() != tab) out.push_back(tab);
        return out;
    }
};

std::string mouse_reports(int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += "\x1b[<35;" + std::to_string(1 + i % 80) + ";" + std::to_string(1 + i % 24) + "M";
    return out;
}

// Every event already waiting is handled before the next frame: keys that change the
// view, waiting together, are shown by one frame once they are all handled; mouse reports,
// focus changes, pastes and keys that change nothing start no frame at all. Beyond those,
// only the periodic frames of the time that passed (one per 100 ms) are drawn.
TEST_F(MainLoopTest, KeysWaitingTogetherAreShownByOneFrame) {
    FrameLog log;
    const std::string idle = mouse_reports(300) + "\x1b[I\x1b[O\x1b[200~pasted/2\x1b[201~" + "0xk\r\x1b[D\x1bOP" +
                             mouse_reports(300);  // "k" at the top and Enter change nothing
    type(idle + "2" + idle + "3" +
         "\x1b"
         "[A" +
         idle + "4" + idle);
    const auto started = std::chrono::steady_clock::now();
    auto read_size = log.reader(shared_);
    const auto end = run([&]() -> Result<term::Size> {
        if (shared_.app.tab == 3) type("q");  // once the burst is shown
        return read_size();
    });
    const auto elapsed = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(end) << end.error().text;
    EXPECT_EQ(shared_.app.tab, 3u);
    ASSERT_FALSE(log.tabs.empty());
    EXPECT_EQ(log.views().front(), 0u);
    EXPECT_EQ(log.views().back(), 3u);
    const auto periodic = static_cast<std::size_t>(elapsed / kFrameInterval);
    EXPECT_LE(log.tabs.size(), 2 + periodic) << "frames drawn for single keys of the burst, or for events that "
                                                "changed nothing";
}

// A steady stream of events neither holds the periodic frame off nor adds frames: over
// a second of mouse reports every 5 ms the loop still draws about ten frames, never more
// than one per 100 ms.
TEST_F(MainLoopTest, EventStreamKeepsThePeriodicFrames) {
    FrameLog log;
    std::thread mouse([this] {
        for (int i = 0; i < 200; ++i) {
            type(mouse_reports(1));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        type("q");
    });
    const auto started = std::chrono::steady_clock::now();
    const auto end = run(log.reader(shared_));
    const auto elapsed = std::chrono::steady_clock::now() - started;
    mouse.join();
    ASSERT_TRUE(end) << end.error().text;
    EXPECT_GE(elapsed, std::chrono::seconds(1));
    // At least a third of the frames due; a stream that postponed them would leave one.
    EXPECT_GE(log.tabs.size(), 3u);
    EXPECT_LE(log.tabs.size(), 1 + static_cast<std::size_t>(elapsed / kFrameInterval));
}

// A resize draws a frame at once: before the key that was already waiting is handled.
TEST_F(MainLoopTest, ResizeSignalDrawsAFrameAtOnce) {
    ASSERT_TRUE(term::install_signal_handlers());
    while (term::take_signal_request() != term::SignalRequest::None) {
    }
    std::vector<std::size_t> tabs;
    type("2");
    term::Surface surface(output_[1]);
    term::InputReader reader(input_[0], term::signal_wake_fd());
    const auto end = run_main_loop(shared_, LoopIo{surface, reader, [&]() -> Result<term::Size> {
                                                       tabs.push_back(shared_.app.tab);
                                                       if (tabs.size() == 1)
                                                           ::raise(SIGWINCH);  // while the first frame is drawn
                                                       if (shared_.app.tab == 1) type("q");  // the key is shown
                                                       return term::Size{80, 24};
                                                   }});
    ASSERT_TRUE(end) << end.error().text;
    ASSERT_GE(tabs.size(), 3u);
    EXPECT_EQ(tabs[1], 0u) << "the resize frame came after the key";
    EXPECT_EQ(tabs.back(), 1u);
}

TEST_F(MainLoopTest, TerminationSignalEndsTheLoopAndResizeSignalDoesNot) {
    ASSERT_TRUE(term::install_signal_handlers());
    while (term::take_signal_request() != term::SignalRequest::None) {
    }
    ::raise(SIGWINCH);
    type("1");
    close_fd(input_[1]);
    {
        // A resize alone does not end the loop: it runs on to the end of input.
        const auto end = run(fixed({80, 24}));
        EXPECT_FALSE(end);
    }
    ::raise(SIGTERM);
    int in[2];
    int out[2];
    ASSERT_EQ(::pipe(in), 0);
    ASSERT_EQ(::pipe2(out, O_NONBLOCK), 0);
    term::Surface surface(out[1]);
    term::InputReader reader(in[0], -1);
    const auto end = run_main_loop(shared_, LoopIo{surface, reader, fixed({80, 24})});
    ASSERT_TRUE(end) << end.error().text;
    EXPECT_EQ(*end, LoopEnd::QuitSignal);
    for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
}

// A burst of keys, all waiting before the loop looks, ends in the same view state as the
// same keys handed to handle_key one by one (none lost, none reordered, the row count kept
// across keys never stale), and is shown without a frame per key. The market has views
// longer than a page and names to search, so the keys meet their bounds.
class KeyBurst : public ::testing::TestWithParam<unsigned> {};

void fill_market(App& app) {
    for (int i = 0; i < 90; ++i) {
        SymbolRow row{.sym = "S" + std::to_string(i), .last = 1.0 + i, .vol = i, .hodc = static_cast<std::uint32_t>(i % 3)};
        if (i % 4 != 0) row.name = (i % 2 ? "Straße " : "Alpha ") + std::to_string(i);
        row.chg = (i % 5) - 2.0;
        app.rows_by_symbol.store(row);
    }
    for (int i = 0; i < 30; ++i) app.ah_rows.push_back(AhRow{.sym = "A" + std::to_string(i), .name = "Éclair"});
}

// Keys as a terminal sends them; the quit keys are rare, so most strings run long.
std::string random_keys(unsigned seed) {
    static const std::vector<std::string> keys = {"j",  "k",    "j",      "k",        "J",        "1",       "2",    "3",
                                                  "5",  "6",    "8",      "9",        "0",        "/",       "/",    "s",
                                                  "S",  "a",    "1",      "\xc3\x9f", "\xc3\xa9", "x",       "\x7f", "\x7f",
                                                  "\r", "\x1b", "\x1b[A", "\x1b[B",   "\x1b[5~",  "\x1b[6~", "\x0a"};
    std::mt19937 random(seed);
    std::string out;
    for (int i = 0; i < 400; ++i) {
        if (random() % 150 == 0) {
            out += random() % 2 ? "q" : "\x03";
        } else {
            out += keys[random() % keys.size()];
        }
    }
    return out + "0";  // never a lone ESC at the end, which end of input would cut short
}

TEST_P(KeyBurst, EndsAsTheSameKeysOneByOne) {
    const std::string keys = random_keys(GetParam());
    constexpr term::Size kSize{80, 24};

    // One by one: every key decoded alone and handed to handle_key, until one quits.
    App expected = App::create(50);
    fill_market(expected);
    bool expected_quit = false;
    {
        term::InputDecoder decoder;
        decoder.push(keys);
        decoder.flush();
        const std::size_t page_size = page_size_for(Result<term::Size>(kSize));
        while (!expected_quit) {
            const std::optional<term::Event> event = decoder.pop();
            if (!event) break;
            if (const auto* key = std::get_if<term::KeyEvent>(&*event))
                expected_quit = handle_key(*key, expected, page_size);
        }
    }

    // As one burst through the loop: written before it starts, the input then closed.
    SharedApp shared(50);
    fill_market(shared.app);
    int in[2];
    int out[2];
    ASSERT_EQ(::pipe(in), 0);
    ASSERT_EQ(::pipe2(out, O_NONBLOCK), 0);
    ASSERT_EQ(::write(in[1], keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    ::close(in[1]);
    std::size_t frames = 0;
    term::Surface surface(out[1]);
    term::InputReader reader(in[0], -1);
    const auto started = std::chrono::steady_clock::now();
    const auto end = run_main_loop(shared, LoopIo{surface, reader, [&]() -> Result<term::Size> {
                                                      ++frames;
                                                      return kSize;
                                                  }});
    const auto elapsed = std::chrono::steady_clock::now() - started;
    for (int fd : {in[0], out[0], out[1]}) ::close(fd);

    EXPECT_EQ(static_cast<bool>(end), expected_quit) << "quit by a key, or ran to the end of input";
    const App& got = shared.app;
    EXPECT_EQ(got.tab, expected.tab);
    EXPECT_EQ(got.scroll, expected.scroll);
    EXPECT_EQ(got.search_query, expected.search_query);
    EXPECT_EQ(got.search_mode, expected.search_mode);
    // The first frame, then only the periodic ones of the time the burst took.
    EXPECT_LE(frames, 1 + static_cast<std::size_t>(elapsed / kFrameInterval)) << "a frame drawn within the burst";
}

INSTANTIATE_TEST_SUITE_P(Seeds, KeyBurst, ::testing::Values(1u, 7u, 42u, 2024u, 31337u),
                         [](const ::testing::TestParamInfo<unsigned>& seed) {
                             return "seed_" + std::to_string(seed.param);
                         });

}  // namespace
}  // namespace vornel
