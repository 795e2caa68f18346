/*
 * Runs the feed client on a background thread, with its state read under the app's mutex, or runs
 * a single attempt on the caller's own thread within a time limit.
 */
#include "ws_client_runner.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

namespace vornel::testing {

ClientRunner::ClientRunner(std::string url, WsClientOptions options)
    : app(make_app_handle(50)), io_(std::make_unique<boost::asio::io_context>()) {
    boost::asio::co_spawn(*io_, ws_consumer_loop(app, std::move(url), std::move(options)), boost::asio::detached);
    thread_ = std::thread([io = io_.get()] { io->run(); });
}

ClientRunner::~ClientRunner() { stop(); }

void ClientRunner::stop() {
    // An empty `io_` marks a stopped runner, so the destructor does nothing after an explicit
    // stop.
    if (!io_) return;
    io_->stop();
    thread_.join();
    // Comes after the join, because the thread is still using the context until `run()` returns.
    io_.reset();
}

bool ClientRunner::connected() const {
    std::lock_guard lock(app->mutex);
    return app->app.connected;
}

std::size_t ClientRunner::row_count() const {
    std::lock_guard lock(app->mutex);
    return app->app.rows_by_symbol.size();
}

App ClientRunner::copy_app() const {
    std::lock_guard lock(app->mutex);
    return app->app;
}

std::optional<Status> run_one_attempt(std::string url, WsClientOptions options, std::chrono::milliseconds limit,
                                      AppHandle app) {
    boost::asio::io_context io;
    std::optional<Status> result;
    auto one = [&]() -> boost::asio::awaitable<void> {
        result = co_await ws_connect_and_consume(std::move(app), std::move(url), std::move(options));
    };
    boost::asio::co_spawn(io, one(), boost::asio::detached);
    // Returns early once the attempt has ended and no work is left.
    io.run_for(limit);
    return result;
}

}  // namespace vornel::testing
