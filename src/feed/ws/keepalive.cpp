/*
 * Turns the keepalive settings into socket options and applies them in order, stopping at the
 * first one the kernel refuses. Options set before a refusal stay in force.
 */
#include "feed/ws/keepalive.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>

namespace vornel {

Status enable_keepalive(boost::asio::ip::tcp::socket& socket, const WsKeepalive& keepalive) {
    struct Option {
        int level;
        int name;
        int value;
        const char* what;
    };
    // The idle time and interval are passed in seconds, but TCP_USER_TIMEOUT takes milliseconds:
    // the defaults give 10 + 5 * 3 = 25 s, passed as 25000.
    const Option options[] = {
        {SOL_SOCKET, SO_KEEPALIVE, 1, "SO_KEEPALIVE"},
        {IPPROTO_TCP, TCP_KEEPIDLE, static_cast<int>(keepalive.idle.count()), "TCP_KEEPIDLE"},
        {IPPROTO_TCP, TCP_KEEPINTVL, static_cast<int>(keepalive.interval.count()), "TCP_KEEPINTVL"},
        {IPPROTO_TCP, TCP_KEEPCNT, keepalive.probes, "TCP_KEEPCNT"},
        {IPPROTO_TCP, TCP_USER_TIMEOUT,
         static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(keepalive.dead_after()).count()),
         "TCP_USER_TIMEOUT"},
    };
    for (const Option& o : options)
        if (::setsockopt(socket.native_handle(), o.level, o.name, &o.value, sizeof o.value) != 0)
            return fail(std::string("keepalive ") + o.what + ": " + std::generic_category().message(errno));
    return Ok{};
}

}  // namespace vornel
