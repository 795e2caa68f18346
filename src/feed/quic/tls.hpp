#pragma once
// TLS 1.3 for QUIC on GnuTLS: credentials and the per-connection session,
// client and server side.
#include <array>
#include <memory>
#include <string>
#include <string_view>

#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include "result.hpp"

namespace vornel::quic {

using CredentialsPtr = std::shared_ptr<gnutls_certificate_credentials_st>;

// Client credentials: the system's trusted roots, or, when `ca_file` is not
// empty, the certificates of that PEM file instead (tests use a test CA).
Result<CredentialsPtr> client_credentials(const std::string& ca_file);

// Empty credentials (the server's side fills them with its certificate).
Result<CredentialsPtr> allocate_credentials();

// What the client checks the server's certificate against. GnuTLS keeps
// pointers into this record for the whole handshake, so it lives as long as
// the session and never moves.
struct PeerName {
    std::string host;                    // the TLS server name as given
    bool is_ip = false;                  // host is an IPv4 or IPv6 literal
    std::array<unsigned char, 16> ip{};  // its raw address when is_ip
    gnutls_typed_vdata_st checks[2]{};   // what the verification matches
};

// Owns one gnutls session.
class TlsSession {
public:
    TlsSession() = default;
    TlsSession(const TlsSession&) = delete;
    TlsSession& operator=(const TlsSession&) = delete;
    ~TlsSession();

    gnutls_session_t get() const { return session_; }
    gnutls_session_t* out() { return &session_; }

private:
    gnutls_session_t session_ = nullptr;
};

// A client session for QUIC: TLS 1.3 only, the client's signature schemes,
// certificate chain and name (or IP address) verified during the handshake,
// SNI only for a host name, `alpn` as the one protocol offered and required.
// `name` and `conn_ref` must outlive the session.
Status configure_client_session(TlsSession& session, const CredentialsPtr& credentials, PeerName& name,
                                std::string_view alpn, ngtcp2_crypto_conn_ref* conn_ref);

// Offers (client) or accepts (server) `alpn` as the one protocol, with GnuTLS's `flags`.
Status set_alpn(gnutls_session_t session, std::string_view alpn, unsigned flags);

// A failure of GnuTLS as an error: "what: GnuTLS's text".
Error gnutls_failure(const char* what, int code);

// Fills `name` for `host`: an IP literal is checked against the IP address
// entries of the certificate, anything else against its DNS names.
void set_peer_name(PeerName& name, std::string host);

// The server name the client sent (SNI), on the server side; empty when none.
std::string requested_server_name(gnutls_session_t session);

// The protocol the handshake selected, empty when none.
std::string selected_alpn(gnutls_session_t session);

// Why a handshake failed on our side, from the session's state: the
// certificate verification result when it failed, else the TLS alert.
std::string handshake_failure_text(gnutls_session_t session, uint8_t tls_alert);

}  // namespace vornel::quic
