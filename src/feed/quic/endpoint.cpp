#include "feed/quic/endpoint.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "feed/quic/datagrams.hpp"

namespace vornel::quic {
namespace {

namespace asio = boost::asio;
using udp = asio::ip::udp;

Task<void> client_receive_loop(std::shared_ptr<udp::socket> socket, ConnectionPtr conn, udp::endpoint server) {
    std::vector<uint8_t> buffer(receive_buffer_size);
    while (!conn->closed()) {
        boost::system::error_code ec;
        co_await socket->async_wait(udp::socket::wait_read, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        udp::endpoint from;
        std::size_t size = 0;
        // What is waiting (up to a batch) first, then one round of sending for all of it.
        for (std::size_t n = 0; n < batch_size && !conn->closed() && receive_now(*socket, buffer, from, size); ++n) {
            // Only the server we connected to speaks on this connection.
            if (from != server) continue;
            conn->on_datagram({buffer.data(), size});
        }
        conn->send_pending();
    }
}

}  // namespace

// Room for a burst of packets in the kernel while the strand is busy.
constexpr int socket_buffer_bytes = 4 * 1024 * 1024;

std::string endpoint_text(const udp::endpoint& endpoint) {
    std::string address = endpoint.address().to_string();
    if (endpoint.address().is_v6()) address = "[" + address + "]";
    return address + ":" + std::to_string(endpoint.port());
}

void enlarge_buffers(udp::socket& socket) {
    boost::system::error_code ignored;
    socket.set_option(asio::socket_base::receive_buffer_size(socket_buffer_bytes), ignored);
    socket.set_option(asio::socket_base::send_buffer_size(socket_buffer_bytes), ignored);
}

// One datagram without blocking; false when none is waiting.
bool receive_now(udp::socket& socket, std::vector<uint8_t>& buffer, udp::endpoint& from, std::size_t& size) {
    for (;;) {
        sockaddr_storage addr{};
        socklen_t addrlen = sizeof addr;
        ssize_t n = ::recvfrom(socket.native_handle(), buffer.data(), buffer.size(), MSG_DONTWAIT,
                               reinterpret_cast<sockaddr*>(&addr), &addrlen);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        std::memcpy(from.data(), &addr, std::min<std::size_t>(addrlen, sizeof addr));
        from.resize(addrlen);
        size = static_cast<std::size_t>(n);
        return true;
    }
}

Task<Result<ConnectionPtr>> connect(udp::endpoint server, std::string host, const ClientOptions& options) {
    auto executor = co_await asio::this_coro::executor;
    auto socket = std::make_shared<udp::socket>(executor);
    boost::system::error_code ec;
    socket->open(options.local.protocol(), ec);
    if (ec) co_return fail("cannot create UDP socket: " + ec.message());
    socket->bind(options.local, ec);
    if (ec) co_return fail("cannot bind UDP socket: " + ec.message());
    if (server.protocol() != options.local.protocol()) {
        // An IPv4 endpoint cannot reach an IPv6 address and vice versa.
        co_return fail("invalid remote address: " + endpoint_text(server));
    }
    enlarge_buffers(*socket);

    auto credentials = client_credentials(options.ca_file);
    if (!credentials) co_return credentials.error();
    auto made = Connection::make_client(executor, Connection::ClientSetup{socket, server, std::move(host), options.alpn,
                                                                          *credentials, options.limits, options.allocator});
    if (!made) co_return made.error();
    ConnectionPtr conn = *made;
    asio::co_spawn(executor, client_receive_loop(socket, conn, server), asio::detached);
    // Closed unless handed out: a failed handshake, or one the caller stops
    // waiting for (the coroutine cancelled), ends the connection and its socket.
    struct CloseUnlessConnected {
        ConnectionPtr conn;
        ~CloseUnlessConnected() {
            if (conn) conn->close();
        }
    } pending{conn};
    if (auto done = co_await conn->handshake(); !done) co_return done.error();
    pending.conn = nullptr;
    co_return conn;
}

}  // namespace vornel::quic
