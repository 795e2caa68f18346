#include "feed/host_lookup.hpp"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vornel {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Shared by the lookup's thread and whoever waits for its answer; the thread
// touches nothing else, so it may finish after the attempt, the feed task and
// the runtime are gone.
struct LookupJob {
    std::string host;
    std::string port;
    std::mutex mutex;
    std::optional<Result<HostAddresses>> answer;  // set once, by the thread
    int ready = -1;                               // an eventfd, readable once `answer` is set

    LookupJob() = default;
    LookupJob(const LookupJob&) = delete;
    LookupJob& operator=(const LookupJob&) = delete;
    ~LookupJob() {
        if (ready >= 0) ::close(ready);
    }
};

namespace {

constexpr auto kUseTuple = asio::as_tuple(asio::use_awaitable);

Error system_failure(const std::string& what) { return fail(what + ": " + std::generic_category().message(errno)); }

Result<std::shared_ptr<LookupJob>> start_lookup(const HostResolve& resolve, std::string host, std::string port) {
    auto job = std::make_shared<LookupJob>();
    job->host = std::move(host);
    job->port = std::move(port);
    job->ready = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (job->ready < 0) return system_failure("lookup signal");
    try {
        std::thread([job, resolve] {
            std::optional<Result<HostAddresses>> answer;
            try {
                answer.emplace(resolve(job->host, job->port));
            } catch (const std::exception& e) {
                answer.emplace(fail("resolving " + job->host + ": " + e.what()));
            }
            {
                const std::lock_guard lock(job->mutex);
                job->answer = std::move(answer);
            }
            const std::uint64_t one = 1;
            (void)!::write(job->ready, &one, sizeof one);
        }).detach();
    } catch (const std::exception& e) {
        return fail(std::string("lookup thread: ") + e.what());
    }
    return job;
}

std::optional<Result<HostAddresses>> take_answer(LookupJob& job) {
    const std::lock_guard lock(job.mutex);
    return std::exchange(job.answer, std::nullopt);
}

}  // namespace

Result<HostAddresses> system_resolve(const std::string& host, const std::string& port) {
    asio::io_context io;
    tcp::resolver resolver(io);
    boost::system::error_code ec;
    const auto results = resolver.resolve(host, port, ec);
    if (ec) return fail("resolving " + host + ": " + ec.message());
    HostAddresses addresses;
    for (const auto& entry : results) addresses.push_back(entry.endpoint());
    if (addresses.empty()) return fail("no address for " + host);
    return addresses;
}

HostLookup::HostLookup(HostResolve resolve) : resolve_(resolve ? std::move(resolve) : HostResolve(system_resolve)) {}

asio::awaitable<Result<HostAddresses>> HostLookup::addresses(std::string host, std::string port,
                                                             std::chrono::steady_clock::time_point deadline) {
    if (!running_ || running_->host != host || running_->port != port) {
        auto started = start_lookup(resolve_, host, port);
        if (!started) co_return started.error();
        running_ = std::move(*started);
    }
    const std::shared_ptr<LookupJob> job = running_;
    std::optional<Result<HostAddresses>> answer = take_answer(*job);
    if (!answer) {
        // Wait on a copy of the signal: the job keeps its own until the thread is done with it.
        const int signal = ::fcntl(job->ready, F_DUPFD_CLOEXEC, 0);
        if (signal < 0) co_return system_failure("lookup signal");
        const auto executor = co_await asio::this_coro::executor;
        asio::posix::stream_descriptor ready(executor, signal);
        asio::steady_timer limit(executor, deadline);
        using namespace asio::experimental::awaitable_operators;
        (void)co_await (ready.async_wait(asio::posix::descriptor_base::wait_read, kUseTuple) || limit.async_wait(kUseTuple));
        answer = take_answer(*job);
    }
    if (!answer) co_return fail("resolving " + host + ": no answer in time");
    if (running_ == job) running_.reset();
    co_return std::move(*answer);
}

}  // namespace vornel
