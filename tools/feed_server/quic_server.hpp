#pragma once
// The server's end of QUIC, for the simulator and the tests: server
// credentials, the server's construction of a connection, and a listener
// that accepts connections on one UDP socket.
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/udp.hpp>
#include <ngtcp2/ngtcp2.h>

#include "feed/quic/connection.hpp"
#include "feed/quic/tls.hpp"
#include "result.hpp"

namespace vornel::quic {

// Server credentials: one certificate chain and its private key (PEM files).
Result<CredentialsPtr> server_credentials(const std::string& cert_file, const std::string& key_file);

// A server session for QUIC: TLS 1.3 only, `alpn` mandatory (a client that
// offers no ALPN or another protocol is refused during the handshake).
Status configure_server_session(TlsSession& session, const CredentialsPtr& credentials, std::string_view alpn,
                                ngtcp2_crypto_conn_ref* conn_ref);

// The server's side of a connection, made from the client's first Initial packet.
struct ServerConnection {
    struct Setup {
        std::shared_ptr<Connection::Socket> socket;  // the listener's socket, shared
        Connection::Endpoint client;
        std::string alpn;
        CredentialsPtr credentials;
        Limits limits;
        const ngtcp2_pkt_hd* first_packet;  // header of the client's first Initial
        AllocatorPtr allocator;             // null: ngtcp2's own allocator
    };
    static Result<ConnectionPtr> make(const boost::asio::any_io_executor& executor, const Setup& setup);
};

struct ServerOptions {
    std::string alpn;  // the only protocol accepted; a client offering none is refused
    CredentialsPtr credentials;
    Limits limits;
};

// A UDP socket accepting QUIC connections. Datagrams are sorted to their
// connection by the client's address. Runs on one executor (a strand).
class Listener : public std::enable_shared_from_this<Listener> {
public:
    using Endpoint = boost::asio::ip::udp::endpoint;
    using OnConnection = std::function<void(ConnectionPtr)>;

    // Binds `local` and starts receiving; `on_connection` gets each new
    // connection before its handshake (await `handshake()` on it).
    static Result<std::shared_ptr<Listener>> open(const boost::asio::any_io_executor& executor, const Endpoint& local,
                                                  ServerOptions options, OnConnection on_connection);

    Endpoint local_endpoint() const { return local_; }
    std::size_t connection_count() const { return connections_.size(); }
    // Closes every connection and the socket.
    void stop();

private:
    Listener(boost::asio::any_io_executor executor, ServerOptions options, OnConnection on_connection);
    static Task<void> receive_loop(std::shared_ptr<Listener> self);
    // The connection the datagram went to, if any.
    ConnectionPtr on_datagram(const Endpoint& from, std::span<const uint8_t> data);

    boost::asio::any_io_executor executor_;
    std::shared_ptr<boost::asio::ip::udp::socket> socket_;
    Endpoint local_;
    ServerOptions options_;
    OnConnection on_connection_;
    std::map<Endpoint, ConnectionPtr> connections_;
};

}  // namespace vornel::quic
