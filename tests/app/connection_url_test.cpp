/*
 * Checks how a key is appended to a connection URL and, separately, how its bytes are
 * percent-encoded. The first test compares whole URLs, and the second walks every byte value
 * through the encoder that the first sees only by its results.
 */
#include "app/connection_url.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vornel {
namespace {

TEST(ConnectionUrl, AddsThePercentEncodedKeyAsAQueryParameter) {
    struct Case {
        std::string url;
        std::optional<std::string> key;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"ws://localhost/api/ws/scanner", std::nullopt, "ws://localhost/api/ws/scanner"},
        {"ws://h/p?x=1", std::nullopt, "ws://h/p?x=1"},  // no key: the URL unchanged, even with a query
        {"", std::nullopt, ""},
        {"ws://h/p", "abc", "ws://h/p?api_key=abc"},
        {"ws://h/p", "", "ws://h/p?api_key="},
        {"ws://h/p?x=1", "", "ws://h/p?x=1&api_key="},
        {"ws://h/p?", "k", "ws://h/p?&api_key=k"},
        {"ws://h/p#frag?x", "k", "ws://h/p#frag?x&api_key=k"},  // a "?" anywhere, even after "#"
        {"ws://h/p#frag", "k", "ws://h/p#frag?api_key=k"},
        {"", "k", "?api_key=k"},
        {"ws://h/p", "AZaz09-._~", "ws://h/p?api_key=AZaz09-._~"},
        {"ws://h/p", "a&b=c#d e", "ws://h/p?api_key=a%26b%3Dc%23d%20e"},
        {"ws://h/p", "+/?%", "ws://h/p?api_key=%2B%2F%3F%25"},
        {"ws://h/p", "é", "ws://h/p?api_key=%C3%A9"},
        {"ws://h/p", "😀", "ws://h/p?api_key=%F0%9F%98%80"},
        {"ws://h/p", std::string("a\0b", 3), "ws://h/p?api_key=a%00b"},
        {"ws://h/p", "\x7f\xff\t\n", "ws://h/p?api_key=%7F%FF%09%0A"},
    };
    for (const auto& c : cases) EXPECT_EQ(connection_url(c.url, c.key), c.expected) << c.url << " / " << *c.key;
}

TEST(PercentEncode, EncodesEveryByteButTheUnreservedOnes) {
    // Walk all 256 byte values: exactly 66 pass through, the rest become %XX with upper-case hex.
    int unchanged = 0;
    // An int counter, since an unsigned char would wrap to 0 and never reach 256. It also keeps
    // the argument of std::isalnum within the range that function accepts.
    for (int b = 0; b < 256; ++b) {
        const std::string in(1, static_cast<char>(b));
        const std::string out = percent_encode_query_component(in);
        const bool unreserved = std::isalnum(b) != 0 || b == '-' || b == '.' || b == '_' || b == '~';
        if (unreserved) {
            EXPECT_EQ(out, in);
            ++unchanged;
        } else {
            // Room for "%", two hex digits and the terminating zero.
            char expected[4];
            std::snprintf(expected, sizeof expected, "%%%02X", b);
            EXPECT_EQ(out, expected) << b;
        }
    }
    // Upper-case letters, lower-case letters, digits and the four marks, 66 in all.
    EXPECT_EQ(unchanged, 26 + 26 + 10 + 4);
}

}  // namespace
}  // namespace vornel
