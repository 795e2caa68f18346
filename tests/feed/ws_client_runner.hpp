#pragma once
// Runs the WebSocket feed client for a test, as the program does: the loop as
// a detached task on an io_context run by a thread of its own.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "feed/ws/client.hpp"
#include "result.hpp"
#include "state/app.hpp"

namespace boost::asio {
class io_context;
}

namespace vornel::testing {

class ClientRunner {
public:
    explicit ClientRunner(std::string url, WsClientOptions options = {});
    ~ClientRunner();
    ClientRunner(const ClientRunner&) = delete;
    ClientRunner& operator=(const ClientRunner&) = delete;

    // Stops the io_context (as the program's exit does), joins its thread and
    // destroys it with the task and its connection.
    void stop();

    bool connected() const;
    std::size_t row_count() const;
    App copy_app() const;

    AppHandle app;

private:
    std::unique_ptr<boost::asio::io_context> io_;
    std::thread thread_;
};

// Runs one connection attempt to its end, at most `limit`; nullopt when it was still running.
std::optional<Status> run_one_attempt(std::string url, WsClientOptions options, std::chrono::milliseconds limit,
                                      AppHandle app = make_app_handle(50));

}  // namespace vornel::testing
