#pragma once
// The TLS setup of a wss connection on OpenSSL: what the client trusts and
// what the server's certificate must prove. Kept apart from the Beast client,
// which is slow to compile.
#include <openssl/ssl.h>

#include <boost/asio/ssl/context.hpp>

#include "feed/ws/client.hpp"
#include "feed/ws/url.hpp"
#include "result.hpp"

namespace vornel {

// Peer verification against the system store, or `options.ca_file` when it
// names one.
Status configure_context(boost::asio::ssl::context& context, const WsClientOptions& options);

// The name the certificate must carry, and SNI for a host name only: an IP
// literal is checked as an address and never sent as a server name.
Status configure_session(SSL* session, const WsTarget& target);

}  // namespace vornel
