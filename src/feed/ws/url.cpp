/*
 * Splits a WebSocket URL into what the resolver, the TLS checks and the HTTP upgrade request each
 * need. The host is decoded for lookup and certificate matching, while the Host field and request
 * target keep the URL's percent-encoding. The first part that cannot be used ends the parse with
 * an error.
 */
#include "feed/ws/url.hpp"

#include <charconv>

#include <boost/url/parse.hpp>
#include <boost/url/scheme.hpp>

namespace vornel {
namespace {

// A decoded host name goes to the resolver and into certificate checks as a C
// string: refuse bytes that would cut or bend it there (NUL, controls, space).
bool usable_host_name(std::string_view host) {
    if (host.empty()) return false;
    for (const char c : host) {
        // Where plain char is signed, bytes from 0x80 up would be negative and fail the `<= 0x20`
        // test; as unsigned they pass.
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7f) return false;
    }
    return true;
}

}  // namespace

Result<WsTarget> parse_ws_url(std::string_view url) {
    auto parsed = boost::urls::parse_uri(url);
    if (!parsed) return fail("invalid URL: " + parsed.error().message());
    // A view into the caller's `url`, so every part kept in `target` is copied into its own
    // string.
    const boost::urls::url_view& u = *parsed;

    WsTarget target;
    switch (u.scheme_id()) {
        case boost::urls::scheme::ws: target.tls = false; break;
        case boost::urls::scheme::wss: target.tls = true; break;
        default: return fail("URL scheme must be ws or wss: " + std::string{u.scheme()});
    }
    if (!u.has_authority()) return fail("URL has no host");

    switch (u.host_type()) {
        case boost::urls::host_type::ipv4:
            target.host = u.host_ipv4_address().to_string();
            target.host_is_ip = true;
            break;
        case boost::urls::host_type::ipv6:
            target.host = u.host_ipv6_address().to_string();
            target.host_is_ip = true;
            break;
        case boost::urls::host_type::name:
            target.host = u.host_name();
            if (!usable_host_name(target.host)) return fail("URL has no usable host");
            break;
        default: return fail("URL has no usable host");
    }

    target.port = target.tls ? 443 : 80;
    const std::string_view port = u.port();
    if (!port.empty()) {
        unsigned value = 0;
        const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
        // `from_chars` stops at the first character it cannot use and reports overflow through
        // `ec`, so the end check makes sure the whole text was a number. Port 0 is refused as well
        // as 65536 and above.
        if (ec != std::errc{} || end != port.data() + port.size() || value == 0 || value > 65535)
            return fail("invalid port in URL: " + std::string{port});
        target.port = static_cast<std::uint16_t>(value);
    }

    target.host_header = std::string{u.encoded_host_and_port()};
    target.target = u.encoded_path().empty() ? "/" : std::string{u.encoded_path()};
    if (u.has_query()) target.target += "?" + std::string{u.encoded_query()};
    return target;
}

}  // namespace vornel
