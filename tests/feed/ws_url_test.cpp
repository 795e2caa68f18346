/*
 * Runs tables of URLs through parse_ws_url. Accepted URLs are compared with a complete WsTarget,
 * while for refused ones only the failure itself is checked, not its text.
 */
#include <gtest/gtest.h>

#include "feed/ws/url.hpp"

namespace vornel {
namespace {

struct UrlCase {
    const char* url;
    WsTarget expected;
};

// The expected values show what is decoded and what stays as written. The first string has percent
// escapes decoded and IPv6 brackets removed; the second keeps the host and port as typed, so
// "www%2Droot" and even the bare colon of "example.com:" remain. User info and fragment are
// dropped, an empty path becomes "/", and a missing port becomes 80 for ws or 443 for wss.
TEST(WsUrl, PartsOfValidUrls) {
    const UrlCase cases[] = {
        {"ws://example.com/api/ws/scanner", {false, "example.com", false, 80, "example.com", "/api/ws/scanner"}},
        {"wss://example.com/x?api_key=a%20b", {true, "example.com", false, 443, "example.com", "/x?api_key=a%20b"}},
        {"ws://example.com:8080", {false, "example.com", false, 8080, "example.com:8080", "/"}},
        {"ws://example.com:8080?x=1", {false, "example.com", false, 8080, "example.com:8080", "/?x=1"}},
        {"ws://user:pw@example.com/p#frag", {false, "example.com", false, 80, "example.com", "/p"}},
        {"ws://127.0.0.1:9000/p", {false, "127.0.0.1", true, 9000, "127.0.0.1:9000", "/p"}},
        {"wss://[::1]:9443/p", {true, "::1", true, 9443, "[::1]:9443", "/p"}},
        {"wss://[::1]/p", {true, "::1", true, 443, "[::1]", "/p"}},
        {"WS://Example.COM/p", {false, "Example.COM", false, 80, "Example.COM", "/p"}},
        {"ws://example.com:/p", {false, "example.com", false, 80, "example.com:", "/p"}},
        {"wss://example.com:443/p", {true, "example.com", false, 443, "example.com:443", "/p"}},
        {"ws://www%2Droot.example.com/p", {false, "www-root.example.com", false, 80, "www%2Droot.example.com", "/p"}},
        {"ws://h/a?b=1&c=%26#x", {false, "h", false, 80, "h", "/a?b=1&c=%26"}},
        {"ws://h?", {false, "h", false, 80, "h", "/?"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto parsed = parse_ws_url(c.url);
        // Has to stop the test here, as the next line dereferences the result.
        ASSERT_TRUE(parsed.ok()) << parsed.error().text;
        EXPECT_EQ(*parsed, c.expected);
    }
}

// Besides other schemes and missing hosts, this covers ports outside 1 to 65535, one of them too
// long for a 64-bit integer, and hosts whose escapes decode to a NUL, a newline or a space.
TEST(WsUrl, RefusesWhatNeverGivesAConnection) {
    const char* cases[] = {
        "http://example.com/api/ws/scanner",
        "https://example.com/api/ws/scanner",
        "ftp://example.com/",
        "quic://example.com:4433",
        "example.com/api/ws/scanner",
        "",
        "ws:/path",
        "ws:path",
        "ws:///path",
        "ws://:8080/path",
        "ws://example.com:65536/",
        "ws://example.com:0/",
        "ws://example.com:99999999999999999999/",
        "ws://exa mple.com/",
        "ws://a%00b/",
        "ws://a%0Ab/",
        "ws://a%20b/",
        "ws://[v1.fe]/",
        "ws://[::1/",
    };
    for (const char* url : cases) {
        SCOPED_TRACE(url);
        EXPECT_FALSE(parse_ws_url(url).ok());
    }
}

}  // namespace
}  // namespace vornel
