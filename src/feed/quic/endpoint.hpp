#pragma once
// The two ends of a QUIC connection over a UDP socket: a client endpoint
// that connects once, and a listener that accepts connections.
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/udp.hpp>

#include "feed/quic/connection.hpp"
#include "feed/quic/tls.hpp"
#include "result.hpp"

namespace vornel::quic {

struct ClientOptions {
    boost::asio::ip::udp::endpoint local;  // where the client's socket is bound
    std::string alpn;                      // the one protocol offered
    std::string ca_file;                   // empty: the system's trusted roots
    Limits limits;
    AllocatorPtr allocator;                // null: ngtcp2's own allocator
};

// Binds a fresh UDP socket to `options.local`, connects to `server` with
// `host` as the TLS server name (an IP literal is verified as an address and
// sent without SNI) and waits until the QUIC and TLS handshakes are complete.
// Must be awaited on the executor the connection is to live on (a strand).
Task<Result<ConnectionPtr>> connect(boost::asio::ip::udp::endpoint server, std::string host,
                                    const ClientOptions& options);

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
    static Result<std::shared_ptr<Listener>> open(boost::asio::any_io_executor executor, Endpoint local,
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
