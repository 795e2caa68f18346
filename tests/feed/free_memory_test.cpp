// Giving freed memory back: safe when the feed's threads do it at the same moment.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "feed/free_memory.hpp"

namespace vornel {
namespace {

// In a fresh process (a child, so that nothing has called it yet), eight threads call
// return_free_memory at once and end; the child's exit status (0 when all went well).
int first_calls_on_eight_threads_at_once() {
    const pid_t child = ::fork();
    if (child == 0) {
        pthread_barrier_t start;
        ::pthread_barrier_init(&start, nullptr, 8);
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i)
            threads.emplace_back([&start] {
                ::pthread_barrier_wait(&start);
                return_free_memory();
            });
        for (auto& t : threads) t.join();
        ::_exit(0);
    }
    int status = -1;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
    return status;
}

// Under a sanitizer the first call can be the C library allocator's first use, whose set-up
// crashed when two threads ran it together (nearly every time, seen in a loop of 200).
TEST(FreeMemory, FirstCallsOnManyThreadsAtOnceAreSafe) {
    for (int run = 0; run < 50; ++run) {
        const int status = first_calls_on_eight_threads_at_once();
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "run " << run << ", status " << status;
    }
}

}  // namespace
}  // namespace vornel
