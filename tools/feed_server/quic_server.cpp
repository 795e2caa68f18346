/*
 * Prepares TLS for the server side, builds ngtcp2 server connections and runs a listener that
 * serves them all over one UDP socket. Listener::open binds and starts receive_loop, which hands
 * each datagram to on_datagram; that finds the sender's connection or has ServerConnection::make
 * build one. The loop, stop() and the closed callbacks all change or read the connection map
 * without a lock, so they must run on the same executor.
 */
#include "feed_server/quic_server.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include "feed/quic/connection_setup.hpp"
#include "feed/quic/datagrams.hpp"

namespace vornel::quic {
namespace {

namespace asio = boost::asio;
using udp = asio::ip::udp;

// QUIC requires TLS 1.3 and forbids its middlebox compatibility mode, so both settings belong
// together.
constexpr const char* kServerPriority = "NORMAL:-VERS-ALL:+VERS-TLS1.3:%DISABLE_TLS13_COMPAT_MODE";

}  // namespace

Result<CredentialsPtr> server_credentials(const std::string& cert_file, const std::string& key_file) {
    auto credentials = allocate_credentials();
    if (!credentials) return credentials.error();
    if (int rv = gnutls_certificate_set_x509_key_file(credentials->get(), cert_file.c_str(), key_file.c_str(),
                                                      GNUTLS_X509_FMT_PEM);
        rv < 0) {
        return gnutls_failure("cannot load certificate and key", rv);
    }
    return credentials;
}

Status configure_server_session(TlsSession& session, const CredentialsPtr& credentials, std::string_view alpn,
                                ngtcp2_crypto_conn_ref* conn_ref) {
    if (int rv = gnutls_init(session.out(), GNUTLS_SERVER); rv != GNUTLS_E_SUCCESS) {
        return gnutls_failure("cannot create TLS session", rv);
    }
    gnutls_session_t s = session.get();
    if (int rv = gnutls_priority_set_direct(s, kServerPriority, nullptr); rv != GNUTLS_E_SUCCESS) {
        return gnutls_failure("cannot set TLS priorities", rv);
    }
    if (ngtcp2_crypto_gnutls_configure_server_session(s) != 0) return fail("cannot set up TLS for QUIC");
    // The ngtcp2 crypto helpers find the connection through this pointer during TLS callbacks, so
    // conn_ref must live as long as the session.
    gnutls_session_set_ptr(s, conn_ref);
    if (int rv = gnutls_credentials_set(s, GNUTLS_CRD_CERTIFICATE, credentials.get()); rv != GNUTLS_E_SUCCESS) {
        return gnutls_failure("cannot set TLS credentials", rv);
    }
    // Without a mandatory ALPN a handshake could complete with none at all.
    return set_alpn(s, alpn, GNUTLS_ALPN_MANDATORY | GNUTLS_ALPN_SERVER_PRECEDENCE);
}

Result<ConnectionPtr> ServerConnection::make(const asio::any_io_executor& executor, const Setup& setup) {
    boost::system::error_code ec;
    // Only the error matters here: a socket without a usable local address is reported before a
    // connection is built on it.
    setup.socket->local_endpoint(ec);
    if (ec) return fail("local endpoint: " + ec.message());
    ConnectionPtr conn(new Connection(executor, setup.socket, setup.client));
    Connection& c = *conn;
    c.is_server_ = true;
    c.next_remote_uni_ = kFirstClientUni;
    c.next_remote_bidi_ = kFirstClientBidi;
    c.alpn_ = setup.alpn;
    // GnuTLS keeps a pointer to the credentials, not a copy. The connection therefore takes its
    // own reference before the session is configured with them.
    c.credentials_ = setup.credentials;
    c.allocator_ = setup.allocator;
    if (auto status = configure_server_session(c.tls_, c.credentials_, c.alpn_, &c.conn_ref_); !status) {
        return status.error();
    }

    const ngtcp2_pkt_hd& hd = *setup.first_packet;
    ngtcp2_cid scid;
    scid.datalen = kCidLength;
    // This is the server's own connection ID, which the client puts as destination in its later
    // packets.
    random_bytes(scid.data, scid.datalen);

    ngtcp2_callbacks callbacks = common_callbacks();
    // The client's first Initial carries the connection ID from which the Initial keys are
    // derived; this callback installs those keys on the server.
    callbacks.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
    ngtcp2_settings settings = make_settings();
    ngtcp2_transport_params params = make_params(setup.limits);
    // The client checks that the server echoes the destination ID of its first packet, and ends
    // the handshake when it is missing or different.
    params.original_dcid = hd.dcid;
    params.original_dcid_present = 1;
    ngtcp2_path path{{&c.local_addr_.sa, c.local_addrlen_}, {&c.peer_addr_.sa, c.peer_addrlen_}, nullptr};
    // The IDs swap roles: the client's source ID becomes the server's destination. The connection
    // passes itself as user data, so its address must stay fixed.
    if (int rv = ngtcp2_conn_server_new(&c.conn_, &hd.scid, &scid, &path, hd.version, &callbacks, &settings, &params,
                                        c.allocator_ ? c.allocator_->mem() : nullptr, &c);
        rv != 0) {
        c.conn_ = nullptr;
        return fail(std::string("cannot create QUIC connection: ") + ngtcp2_strerror(rv));
    }
    // Must be set before the first packet is read, because reading it already drives the TLS
    // handshake.
    ngtcp2_conn_set_tls_native_handle(c.conn_, c.tls_.get());
    return conn;
}

Listener::Listener(asio::any_io_executor executor, ServerOptions options, OnConnection on_connection)
    : executor_(std::move(executor)), options_(std::move(options)), on_connection_(std::move(on_connection)) {}

Result<std::shared_ptr<Listener>> Listener::open(const asio::any_io_executor& executor, const Endpoint& local,
                                                 ServerOptions options, OnConnection on_connection) {
    std::shared_ptr<Listener> listener(new Listener(executor, std::move(options), std::move(on_connection)));
    listener->socket_ = std::make_shared<udp::socket>(executor);
    boost::system::error_code ec;
    listener->socket_->open(local.protocol(), ec);
    if (ec) return fail("cannot create UDP socket: " + ec.message());
    listener->socket_->bind(local, ec);
    if (ec) return fail("cannot bind UDP socket " + endpoint_text(local) + ": " + ec.message());
    enlarge_buffers(*listener->socket_);
    // Read back rather than copied from the argument: binding to port 0 lets the system choose,
    // and this gives the chosen port.
    listener->local_ = listener->socket_->local_endpoint(ec);
    if (ec) return fail("cannot read the local address: " + ec.message());
    // The loop gets its own reference, so dropping the returned pointer does not end the listener;
    // stop() does.
    asio::co_spawn(executor, receive_loop(listener), asio::detached);
    return listener;
}

void Listener::stop() {
    // Closing a connection may run its closed callback, which erases from connections_. Walking a
    // moved-out map keeps the iteration valid, and the callback then finds nothing to erase.
    auto connections = std::move(connections_);
    connections_.clear();
    for (auto& [peer, conn] : connections) conn->close();
    boost::system::error_code ignored;
    // Closing the socket ends the pending wait with an error, which lets receive_loop return and
    // give up its reference.
    socket_->close(ignored);
}

// The listener lives as long as its socket receives: the loop holds it.
Task<void> Listener::receive_loop(std::shared_ptr<Listener> self) {
    auto& socket = self->socket_;
    std::vector<uint8_t> buffer(kReceiveBufferSize);
    for (;;) {
        boost::system::error_code ec;
        co_await socket->async_wait(udp::socket::wait_read, asio::redirect_error(asio::use_awaitable, ec));
        if (ec || !socket->is_open()) co_return;
        Endpoint from;
        std::size_t size = 0;
        // Everything that is waiting first, then one round of sending per connection.
        std::vector<ConnectionPtr> touched;
        // The batch limit makes sure that sending gets its turn under steady traffic. The socket
        // is checked again each time because handling a datagram may lead to stop().
        for (std::size_t n = 0; n < kBatchSize && socket->is_open() && receive_now(*socket, buffer, from, size); ++n) {
            auto conn = self->on_datagram(from, {buffer.data(), size});
            // Holding the connection here keeps it alive until the sending round, even if it has
            // left the map by then.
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
    if (ngtcp2_accept(&header, data.data(), data.size()) != 0) return nullptr;
    auto made = ServerConnection::make(
        executor_, ServerConnection::Setup{socket_, from, options_.alpn, options_.credentials, options_.limits, &header});
    if (!made) return nullptr;
    ConnectionPtr conn = *made;
    std::weak_ptr<Listener> weak_self = weak_from_this();
    std::weak_ptr<Connection> weak_conn = conn;
    // The connection stores this callback, so a strong pointer to itself would be a cycle that is
    // never freed, and one to the listener would prolong its life.
    conn->set_on_closed([weak_self, weak_conn, from] {
        auto self = weak_self.lock();
        if (!self) return;
        auto it = self->connections_.find(from);
        // The address may already belong to a newer connection, so the entry goes only if it still
        // holds this one.
        if (it != self->connections_.end() && it->second == weak_conn.lock()) self->connections_.erase(it);
    });
    // Registered first, so that a close during the handler or the first datagram finds its entry
    // to erase. The handler then sees the connection before any packet has been processed.
    connections_.emplace(from, conn);
    on_connection_(conn);
    conn->on_datagram(data);
    return conn;
}

}  // namespace vornel::quic
