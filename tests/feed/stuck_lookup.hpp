#pragma once
// A name lookup for the feed clients' tests that hangs until released.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <boost/asio/ip/address.hpp>

#include "feed/host_lookup.hpp"

namespace vornel::testing {

// A name lookup that hangs until released, then gives 127.0.0.1:port.
struct StuckLookup {
    std::mutex mutex;
    std::condition_variable cv;
    bool released = false;
    int calls = 0;
    int returned = 0;
    std::uint16_t port = 0;

    static HostResolve resolver(const std::shared_ptr<StuckLookup>& self) {
        return [self](const std::string&, const std::string&) -> Result<HostAddresses> {
            std::unique_lock lock(self->mutex);
            ++self->calls;
            self->cv.wait(lock, [&] { return self->released; });
            ++self->returned;
            return HostAddresses{{boost::asio::ip::make_address("127.0.0.1"), self->port}};
        };
    }
    void release() {
        const std::lock_guard lock(mutex);
        released = true;
        cv.notify_all();
    }
    int call_count() {
        const std::lock_guard lock(mutex);
        return calls;
    }
    int return_count() {
        const std::lock_guard lock(mutex);
        return returned;
    }
};

}  // namespace vornel::testing
