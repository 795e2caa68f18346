/*
 * Moves UDP datagrams between sockets and QUIC connections, for a client that connects once and
 * for a listener that serves many peers. Both sides run the same cycle: wait until the socket is
 * readable, drain up to a batch without blocking, feed each datagram to its connection, then let
 * the connections send. The client loop is started before the handshake is awaited, because the
 * handshake needs its input. The listener finds connections in a map keyed by peer address, which
 * a closing connection may change through its callback. That map has no lock, so the work must
 * stay on one executor.
 */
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

namespace vornel::quic {
namespace {

namespace asio = boost::asio;
using udp = asio::ip::udp;

// More than the 16-bit length field of UDP can describe, so a datagram is not cut short by the
// buffer.
constexpr std::size_t receive_buffer_size = 65536;
// Datagrams read before the replies go out: few system calls, yet acknowledgements stay prompt.
constexpr std::size_t batch_size = 64;
// Room for a burst of packets in the kernel while the strand is busy.
constexpr int socket_buffer_bytes = 4 * 1024 * 1024;

std::string endpoint_text(const udp::endpoint& endpoint) {
    std::string address = endpoint.address().to_string();
    if (endpoint.address().is_v6()) address = "[" + address + "]";
    return address + ":" + std::to_string(endpoint.port());
}

// Best effort: the kernel may refuse or cap the size, and the socket still works with smaller
// buffers, so errors are dropped.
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
        // MSG_DONTWAIT makes this one call non-blocking whatever the mode of the socket; without
        // it, draining past the last datagram would stall the whole executor.
        ssize_t n = ::recvfrom(socket.native_handle(), buffer.data(), buffer.size(), MSG_DONTWAIT,
                               reinterpret_cast<sockaddr*>(&addr), &addrlen);
        if (n < 0) {
            // A signal interrupted the call before anything was read, so try again. Other errors,
            // an empty queue among them, end the batch.
            if (errno == EINTR) continue;
            return false;
        }
        // The kernel has set addrlen to the real address length. The endpoint needs both the bytes
        // and that length before it can be compared with others or used as a map key.
        std::memcpy(from.data(), &addr, std::min<std::size_t>(addrlen, sizeof addr));
        from.resize(addrlen);
        size = static_cast<std::size_t>(n);
        return true;
    }
}

// Runs detached and can outlive connect(), so it takes its arguments by value; the two shared
// pointers keep the socket and the connection alive until the loop ends.
Task<void> client_receive_loop(std::shared_ptr<udp::socket> socket, ConnectionPtr conn, udp::endpoint server) {
    // One buffer serves all datagrams, so the view given to on_datagram() holds its data only
    // until the next receive.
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
    // Done before any packet is sent, so that the first burst of replies already finds the larger
    // buffers.
    enlarge_buffers(*socket);

    auto credentials = client_credentials(options.ca_file);
    if (!credentials) co_return credentials.error();
    auto made = Connection::make_client(executor,
                                        Connection::ClientSetup{socket, server, std::move(host), options.alpn,
                                                                *credentials, options.limits, options.allocator});
    if (!made) co_return made.error();
    ConnectionPtr conn = *made;
    // Must be started before the handshake is awaited: the server's replies reach the connection
    // only through this loop.
    asio::co_spawn(executor, client_receive_loop(socket, conn, server), asio::detached);
    // The receive loop shares ownership of the connection, so returning alone would not end it; a
    // failed handshake has to close it explicitly.
    if (auto done = co_await conn->handshake(); !done) {
        conn->close();
        co_return done.error();
    }
    co_return conn;
}

Listener::Listener(asio::any_io_executor executor, ServerOptions options, OnConnection on_connection)
    : executor_(executor), options_(std::move(options)), on_connection_(std::move(on_connection)) {}

Result<std::shared_ptr<Listener>> Listener::open(asio::any_io_executor executor, Endpoint local,
                                                 ServerOptions options, OnConnection on_connection) {
    // The constructor is private, which rules out make_shared. A shared_ptr must own the listener
    // before the loop starts, since on_datagram() relies on weak_from_this().
    std::shared_ptr<Listener> listener(new Listener(executor, std::move(options), std::move(on_connection)));
    listener->socket_ = std::make_shared<udp::socket>(executor);
    boost::system::error_code ec;
    listener->socket_->open(local.protocol(), ec);
    if (ec) return fail("cannot create UDP socket: " + ec.message());
    listener->socket_->bind(local, ec);
    if (ec) return fail("cannot bind UDP socket " + endpoint_text(local) + ": " + ec.message());
    enlarge_buffers(*listener->socket_);
    // Asked of the socket rather than copied from `local`: when bound to port 0, the kernel picks
    // the port and only the socket knows it.
    listener->local_ = listener->socket_->local_endpoint(ec);
    if (ec) return fail("cannot read the local address: " + ec.message());
    // Started last, so an earlier failure leaves no loop holding the listener, and returning
    // destroys it together with its socket.
    asio::co_spawn(executor, receive_loop(listener), asio::detached);
    return listener;
}

void Listener::stop() {
    // close() may run the on_closed callback, which erases from connections_. Walking a separate
    // map keeps the iteration valid, and the callback then finds nothing to erase.
    auto connections = std::move(connections_);
    connections_.clear();
    for (auto& [peer, conn] : connections) conn->close();
    boost::system::error_code ignored;
    // Ends the pending wait in receive_loop() with an error; the loop then returns and drops its
    // hold on the listener.
    socket_->close(ignored);
}

// The listener lives as long as its socket receives: the loop holds it.
Task<void> Listener::receive_loop(std::shared_ptr<Listener> self) {
    auto& socket = self->socket_;
    std::vector<uint8_t> buffer(receive_buffer_size);
    for (;;) {
        boost::system::error_code ec;
        co_await socket->async_wait(udp::socket::wait_read, asio::redirect_error(asio::use_awaitable, ec));
        // The socket may have been closed after the wait succeeded but before this coroutine
        // resumed, so the error code alone is not enough.
        if (ec || !socket->is_open()) co_return;
        Endpoint from;
        std::size_t size = 0;
        // Everything that is waiting first, then one round of sending per connection.
        std::vector<ConnectionPtr> touched;
        // is_open() is checked again for each datagram because on_connection_ is user code and may
        // call stop() in the middle of a batch.
        for (std::size_t n = 0; n < batch_size && socket->is_open() && receive_now(*socket, buffer, from, size); ++n) {
            auto conn = self->on_datagram(from, {buffer.data(), size});
            if (conn && std::find(touched.begin(), touched.end(), conn) == touched.end()) touched.push_back(conn);
        }
        for (auto& conn : touched) conn->send_pending();
    }
}

ConnectionPtr Listener::on_datagram(const Endpoint& from, std::span<const uint8_t> data) {
    if (auto it = connections_.find(from); it != connections_.end()) {
        ConnectionPtr conn = it->second;  // the connection may remove itself from the map
        conn->on_datagram(data);
        return conn;
    }
    // Only a client's first Initial packet starts a connection; anything else is dropped.
    ngtcp2_pkt_hd header{};
    // Fills `header` from the packet on success; make_server() needs it to set up the connection.
    if (ngtcp2_accept(&header, data.data(), data.size()) != 0) return nullptr;
    auto made = Connection::make_server(
        executor_, Connection::ServerSetup{socket_, from, options_.alpn, options_.credentials, options_.limits, &header});
    if (!made) return nullptr;
    ConnectionPtr conn = *made;
    // The connection stores this callback. A strong pointer to itself would keep it alive forever,
    // and one to the listener would form a cycle through connections_.
    std::weak_ptr<Listener> weak_self = weak_from_this();
    std::weak_ptr<Connection> weak_conn = conn;
    conn->set_on_closed([weak_self, weak_conn, from] {
        auto self = weak_self.lock();
        if (!self) return;
        auto it = self->connections_.find(from);
        // By now the same address may belong to a newer connection, so the entry is erased only if
        // it still holds the one that closed.
        if (it != self->connections_.end() && it->second == weak_conn.lock()) self->connections_.erase(it);
    });
    // Registered before the callback runs, so a stop() from inside it closes this connection too.
    // The callback in turn comes before the first datagram, so the owner is set up before any
    // handshake data is processed.
    connections_.emplace(from, conn);
    on_connection_(conn);
    conn->on_datagram(data);
    return conn;
}

}  // namespace vornel::quic
