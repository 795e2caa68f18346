#include "feed/quic/endpoint.hpp"

#include <utility>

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
    ReceivedDatagrams batch;
    while (!conn->closed()) {
        boost::system::error_code ec;
        co_await socket->async_wait(udp::socket::wait_read, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        // What is waiting (up to a batch) first, then one round of sending for all of it.
        for (std::size_t taken = 0; taken < kBatchSize && !conn->closed();) {
            const std::size_t filled = receive_batch(*socket, batch);
            // One reading of the clock for what this read brought, read again after a
            // round of sending: the connection's clock must never go back.
            ngtcp2_tstamp received_at = quic_now();
            if (peer_unreachable(batch.error)) {
                // The server's host answered with ICMP: no server there, or no way to it.
                conn->lose_peer(peer_unreachable_text(server, batch.error));
                co_return;
            }
            std::size_t slot = batch.slots;
            bool from_server = false;
            for (const auto& received : batch.datagrams) {
                if (conn->closed()) break;
                ++taken;
                // Only the server we connected to speaks on this connection.
                if (received.slot != slot) {
                    slot = received.slot;
                    from_server = sender(batch, slot) == server;
                }
                if (!from_server) continue;
                conn->on_datagram(received.bytes, received_at);
                // A slot may hold a coalesced burst: the replies still go out every batch.
                if (taken % kBatchSize == 0) {
                    conn->send_pending();
                    received_at = quic_now();
                }
            }
            // A read that left slots empty has taken everything there was.
            if (filled < batch.slots) break;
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
    // Connected: only the server's datagrams arrive, and an ICMP error from its
    // host (port unreachable) comes back as an error on the next read or send,
    // so a closed port fails the handshake at once instead of at its timeout.
    socket->connect(server, ec);
    if (ec)
        co_return fail(peer_unreachable(ec.value())
                           ? peer_unreachable_text(server, ec.value())
                           : "cannot connect UDP socket to " + endpoint_text(server) + ": " + ec.message());
    enlarge_buffers(*socket);
    receive_coalesced(*socket);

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
