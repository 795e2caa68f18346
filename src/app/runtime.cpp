#include "app/runtime.hpp"

#include <pthread.h>

#include <csignal>
#include <exception>
#include <string>

#include "term/signals.hpp"

namespace vornel {
namespace {

// Restores the calling thread's signal mask when it leaves scope.
struct ScopedSignalBlock {
    sigset_t previous{};
    bool active = false;

    explicit ScopedSignalBlock(const sigset_t& block) { active = ::pthread_sigmask(SIG_BLOCK, &block, &previous) == 0; }
    ~ScopedSignalBlock() {
        if (active) ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
};

sigset_t main_loop_signals() {
    sigset_t set = term::request_signals();
    sigaddset(&set, SIGPIPE);
    return set;
}

}  // namespace

Runtime::~Runtime() {
    work.reset();
    // Dropping the work guard lets run() return only once no work is left; stop() ends it with
    // operations still pending.
    io.stop();
    for (auto& worker : workers)
        if (worker.joinable()) worker.join();
}

// The feed is one connection whose work runs on a strand, so one worker does all
// of it, and the io_context, told so, keeps its handlers on that thread. With a
// second worker every completion (a datagram, a timer, a coroutine woken by new
// data) woke the idle one to take over the wait for events: over QUIC that was
// about a thousand context switches a second at the default feed of 100,000
// symbols. Every further thread also costs memory: each keeps a cache of small
// freed blocks of its own in the C library's allocator, blocks scattered over the
// heap that keep their pages resident (with a worker per core, 15 on the machine
// measured, those caches held about 1 MB in some 2,800 blocks, and resident memory
// crept for an hour as they spread over ever more pages). Name lookups, which
// block, run on threads of their own.
constexpr unsigned kDefaultWorkerCount = 1;

Result<std::unique_ptr<Runtime>> build_runtime(unsigned worker_count) {
    if (worker_count == 0) worker_count = kDefaultWorkerCount;
    try {
        auto runtime = std::make_unique<Runtime>(static_cast<int>(worker_count));
        // Threads inherit the mask of their creator: block while creating them.
        const ScopedSignalBlock block(main_loop_signals());
        for (unsigned i = 0; i < worker_count; ++i) runtime->workers.emplace_back([io = &runtime->io] { io->run(); });
        return runtime;
    } catch (const std::exception& e) {
        return fail(std::string("Failed building the Runtime: ") + e.what());
    }
}

}  // namespace vornel
