/*
 * Prepares certificate verification in two steps: the context receives the trusted authorities and
 * demands a valid peer certificate, then each session receives the host that certificate must
 * match. The session step has to run before the handshake, which uses both the server name and the
 * expected host.
 */
#include "feed/ws/tls_setup.hpp"

#include <string>
#include <string_view>

#include <openssl/x509v3.h>

#include <boost/system/error_code.hpp>

namespace vornel {
namespace {

namespace ssl = boost::asio::ssl;
using boost::system::error_code;

Error failure(std::string_view what, const error_code& ec) { return fail(std::string{what} + ": " + ec.message()); }

}  // namespace

Status configure_context(ssl::context& context, const WsClientOptions& options) {
    error_code ec;
    if (options.ca_file.empty()) {
        context.set_default_verify_paths(ec);
    } else {
        context.load_verify_file(options.ca_file, ec);
    }
    if (ec) return failure("trusted certificates", ec);
    context.set_verify_mode(ssl::verify_peer, ec);
    if (ec) return failure("TLS verify mode", ec);
    return Ok{};
}

Status configure_session(SSL* session, const WsTarget& target) {
    // An address is matched against the certificate's IP entries, so it goes through the verify
    // parameters rather than `SSL_set1_host`, and returns before any server name is set.
    if (target.host_is_ip) {
        if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(session), target.host.c_str()) != 1)
            return fail("cannot check the certificate against " + target.host);
        return Ok{};
    }
    if (SSL_set_tlsext_host_name(session, target.host.c_str()) != 1) return fail("cannot send the server name");
    if (SSL_set1_host(session, target.host.c_str()) != 1) return fail("cannot check the certificate against " + target.host);
    return Ok{};
}

}  // namespace vornel
