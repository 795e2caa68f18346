/*
 * Wraps GnuTLS for QUIC: it loads credentials, prepares the checks on the server's certificate,
 * configures a client session and reads results back from a session. The order matters:
 * set_peer_name must have filled the PeerName before configure_client_session uses it, since that
 * decides on SNI from is_ip and hands the check entries to GnuTLS. The caller keeps the session,
 * the name and the credentials alive together. Failing GnuTLS calls during setup become errors
 * that carry the library's own text.
 */
#include "feed/quic/tls.hpp"

#include <arpa/inet.h>

#include <cstring>
#include <utility>

#include <gnutls/x509.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

namespace vornel::quic {
namespace {

// TLS 1.3 only; the signature schemes the client advertises: RSA PKCS #1 v1.5,
// ECDSA on P-256/P-384/P-521, RSA-PSS (rsae) with SHA-256/384/512, Ed25519 and
// Ed448. The middlebox compatibility mode has no place in QUIC.
// The verification profile "medium" (112-bit security) refuses what OpenSSL's
// default security level 2 refuses on wss: RSA and DSA keys under 2048 bits, EC
// keys under 224 bits, SHA-1 and MD5 signatures, anywhere in the chain. GnuTLS's
// own default lets an RSA-1024 server key through.
constexpr const char* kClientPriority =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:-SIGN-ALL:"
    "+SIGN-RSA-SHA256:+SIGN-RSA-SHA384:+SIGN-RSA-SHA512:"
    "+SIGN-ECDSA-SECP256R1-SHA256:+SIGN-ECDSA-SECP384R1-SHA384:+SIGN-ECDSA-SECP521R1-SHA512:"
    "+SIGN-RSA-PSS-RSAE-SHA256:+SIGN-RSA-PSS-RSAE-SHA384:+SIGN-RSA-PSS-RSAE-SHA512:"
    "+SIGN-EDDSA-ED25519:+SIGN-EDDSA-ED448:"
    "%PROFILE_MEDIUM:%DISABLE_TLS13_COMPAT_MODE";

}  // namespace

Error gnutls_failure(const char* what, int code) { return fail(std::string(what) + ": " + gnutls_strerror(code)); }

Result<CredentialsPtr> allocate_credentials() {
    gnutls_certificate_credentials_t raw = nullptr;
    if (int rv = gnutls_certificate_allocate_credentials(&raw); rv != GNUTLS_E_SUCCESS) {
        return gnutls_failure("cannot allocate TLS credentials", rv);
    }
    // From here the shared pointer owns the credentials and frees them with GnuTLS's function when
    // the last owner lets go.
    return CredentialsPtr(raw, gnutls_certificate_free_credentials);
}

Status set_alpn(gnutls_session_t session, std::string_view alpn, unsigned flags) {
    // The casts are there for the C type, which has no const. GnuTLS copies the protocol name into
    // the session, so `alpn` need not outlive this call.
    gnutls_datum_t protocol{reinterpret_cast<unsigned char*>(const_cast<char*>(alpn.data())),
                            static_cast<unsigned>(alpn.size())};
    if (int rv = gnutls_alpn_set_protocols(session, &protocol, 1, flags); rv != GNUTLS_E_SUCCESS) {
        return gnutls_failure("cannot set ALPN", rv);
    }
    return Ok{};
}

TlsSession::~TlsSession() {
    // Null when gnutls_init was not called for this object, and then there is nothing to free.
    if (session_ != nullptr) gnutls_deinit(session_);
}

Result<CredentialsPtr> client_credentials(const std::string& ca_file) {
    auto credentials = allocate_credentials();
    if (!credentials) return credentials.error();
    if (ca_file.empty()) {
        // Success is the number of certificates processed, not a fixed code, so a negative value
        // is what marks a failure.
        if (int rv = gnutls_certificate_set_x509_system_trust(credentials->get()); rv < 0) {
            return gnutls_failure("cannot load the system's trusted certificates", rv);
        }
    } else {
        int rv = gnutls_certificate_set_x509_trust_file(credentials->get(), ca_file.c_str(), GNUTLS_X509_FMT_PEM);
        if (rv < 0) return gnutls_failure("cannot load CA file", rv);
        // GnuTLS does not treat a count of zero as an error. Stopping here names the file, where
        // otherwise the cause would show up later as a failed verification.
        if (rv == 0) return fail("no certificate in CA file " + ca_file);
    }
    return credentials;
}

void set_peer_name(PeerName& name, std::string host) {
    name.host = std::move(host);
    name.is_ip = false;
    name.ip.fill(0);
    unsigned ip_size = 0;
    if (inet_pton(AF_INET, name.host.c_str(), name.ip.data()) == 1) {
        ip_size = 4;
    } else if (inet_pton(AF_INET6, name.host.c_str(), name.ip.data()) == 1) {
        ip_size = 16;
    }
    name.is_ip = ip_size != 0;
    if (name.is_ip) {
        name.checks[0] = {GNUTLS_DT_IP_ADDRESS, name.ip.data(), ip_size};
    } else {
        // Size 0 tells GnuTLS that the data is a null-terminated string, which the std::string
        // provides.
        name.checks[0] = {GNUTLS_DT_DNS_HOSTNAME, reinterpret_cast<unsigned char*>(name.host.data()), 0};
    }
    // Name and chain are not enough: a certificate limited to other purposes than TLS server use
    // is refused as well.
    name.checks[1] = {GNUTLS_DT_KEY_PURPOSE_OID,
                      reinterpret_cast<unsigned char*>(const_cast<char*>(GNUTLS_KP_TLS_WWW_SERVER)), 0};
}

// Any step may fail and return early. A session created by then is left partly configured, and the
// TlsSession destructor still frees it.
Status configure_client_session(TlsSession& session, const CredentialsPtr& credentials, PeerName& name,
                                std::string_view alpn, ngtcp2_crypto_conn_ref* conn_ref) {
    if (int rv = gnutls_init(session.out(), GNUTLS_CLIENT); rv != GNUTLS_E_SUCCESS) {
        return gnutls_failure("cannot create TLS session", rv);
    }
    gnutls_session_t s = session.get();
    if (ngtcp2_crypto_gnutls_configure_client_session(s) != 0) return fail("cannot set up TLS for QUIC");
    if (int rv = gnutls_priority_set_direct(s, kClientPriority, nullptr); rv != GNUTLS_E_SUCCESS) {
        return gnutls_failure("cannot set TLS priorities", rv);
    }
    // ngtcp2's GnuTLS callbacks find their connection through this session pointer and expect an
    // ngtcp2_crypto_conn_ref there, so the slot cannot hold anything else.
    gnutls_session_set_ptr(s, conn_ref);
    // The session stores the raw pointer and takes no share in the ownership, so a CredentialsPtr
    // must be held elsewhere for as long as the session is used.
    if (int rv = gnutls_credentials_set(s, GNUTLS_CRD_CERTIFICATE, credentials.get()); rv != GNUTLS_E_SUCCESS) {
        return gnutls_failure("cannot set TLS credentials", rv);
    }
    if (auto alpn_set = set_alpn(s, alpn, GNUTLS_ALPN_MANDATORY); !alpn_set) return alpn_set;
    // Server Name Indication carries host names only, never an IP literal.
    if (!name.is_ip) {
        if (int rv = gnutls_server_name_set(s, GNUTLS_NAME_DNS, name.host.data(), name.host.size());
            rv != GNUTLS_E_SUCCESS) {
            return gnutls_failure("cannot set TLS server name", rv);
        }
    }
    // GnuTLS keeps the pointers of `name.checks`: `name` outlives the session.
    gnutls_session_set_verify_cert2(s, name.checks, 2, 0);
    return Ok{};
}

std::string requested_server_name(gnutls_session_t session) {
    std::string name(256, '\0');
    size_t size = name.size();
    unsigned type = 0;
    // No name sent, a name that does not fit the 256 bytes and a name of another type all end as
    // an empty string.
    if (gnutls_server_name_get(session, name.data(), &size, &type, 0) != GNUTLS_E_SUCCESS || type != GNUTLS_NAME_DNS) {
        return {};
    }
    // The call has replaced size with the real length of the name, so this cuts off the unused
    // zero bytes.
    name.resize(size);
    return name;
}

std::string selected_alpn(gnutls_session_t session) {
    gnutls_datum_t protocol{};
    if (gnutls_alpn_get_selected_protocol(session, &protocol) != GNUTLS_E_SUCCESS) return {};
    // Copied because the datum points at memory that belongs to the session.
    return std::string(reinterpret_cast<const char*>(protocol.data), protocol.size);
}

std::string handshake_failure_text(gnutls_session_t session, uint8_t tls_alert) {
    if (unsigned status = gnutls_session_get_verify_cert_status(session); status != 0) {
        gnutls_datum_t out{};
        std::string text = "certificate verification failed";
        if (gnutls_certificate_verification_status_print(status, GNUTLS_CRT_X509, &out, 0) == GNUTLS_E_SUCCESS) {
            text += ": ";
            text.append(reinterpret_cast<const char*>(out.data), out.size);
            // GnuTLS allocated this text for the caller, so it is freed with GnuTLS's own function
            // once appended.
            gnutls_free(out.data);
        }
        return text;
    }
    // The lookup gives null for an alert number GnuTLS does not know, and a null pointer must not
    // reach the string.
    const char* alert = gnutls_alert_get_name(static_cast<gnutls_alert_description_t>(tls_alert));
    return std::string("TLS handshake failed: ") + (alert != nullptr ? alert : "unknown alert");
}

}  // namespace vornel::quic
