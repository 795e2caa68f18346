#pragma once
// The asynchronous runtime: one io_context run by worker threads. The feed task runs
// there; the main thread never runs it.
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "result.hpp"

namespace vornel {

struct Runtime {
    explicit Runtime(int concurrency_hint) : io(concurrency_hint) {}
    // Stops the io_context and joins the workers. The program itself never runs this
    // (a worker may be stuck in a name lookup); it ends the process instead.
    ~Runtime();

    boost::asio::io_context io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
    std::vector<std::thread> workers;
};

// Builds the runtime with `worker_count` threads (0: the default, one). The workers block
// the signals the main loop handles, so those always reach the main thread.
// Fails with "Failed building the Runtime: <cause>".
Result<std::unique_ptr<Runtime>> build_runtime(unsigned worker_count = 0);

}  // namespace vornel
