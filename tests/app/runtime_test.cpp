#include "app/runtime.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <csignal>
#include <future>

#include <boost/asio/post.hpp>

namespace vornel {
namespace {

TEST(Runtime, RunsTasksOnWorkerThreadsThatLeaveTheMainLoopSignalsToTheMainThread) {
    auto built = build_runtime(2);
    ASSERT_TRUE(built) << built.error().text;
    Runtime& runtime = **built;
    EXPECT_EQ(runtime.workers.size(), 2u);

    struct Seen {
        std::thread::id thread;
        bool term_blocked, winch_blocked, tstp_blocked, usr1_blocked, rtmax_blocked, segv_blocked, trap_blocked;
    };
    std::promise<Seen> seen;
    boost::asio::post(runtime.io, [&] {
        sigset_t mask;
        pthread_sigmask(SIG_SETMASK, nullptr, &mask);
        seen.set_value(Seen{std::this_thread::get_id(), sigismember(&mask, SIGTERM) == 1, sigismember(&mask, SIGWINCH) == 1,
                            sigismember(&mask, SIGTSTP) == 1, sigismember(&mask, SIGUSR1) == 1,
                            sigismember(&mask, SIGRTMAX) == 1, sigismember(&mask, SIGSEGV) == 1,
                            sigismember(&mask, SIGTRAP) == 1});
    });
    const Seen s = seen.get_future().get();
    EXPECT_NE(s.thread, std::this_thread::get_id());
    EXPECT_TRUE(s.term_blocked);
    EXPECT_TRUE(s.winch_blocked);
    EXPECT_TRUE(s.tstp_blocked);
    EXPECT_TRUE(s.usr1_blocked);  // every quit signal, not only SIGTERM's kind
    EXPECT_TRUE(s.rtmax_blocked);
    EXPECT_FALSE(s.segv_blocked);  // a crash in a worker still reaches the crash handler
    EXPECT_FALSE(s.trap_blocked);

    // The main thread's own mask is left as it was.
    sigset_t main_mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &main_mask);
    EXPECT_EQ(sigismember(&main_mask, SIGTERM), 0);
}

// One, whatever the number of cores: the feed's work is one strand, and every further
// thread only wakes up for it and adds an allocator cache.
TEST(Runtime, DefaultsToOneWorker) {
    auto built = build_runtime();
    ASSERT_TRUE(built) << built.error().text;
    EXPECT_EQ((*built)->workers.size(), 1u);
}

}  // namespace
}  // namespace vornel
