// The QUIC URL and the auth message: no network beyond the system resolver.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "feed/quic/client.hpp"

namespace vornel {
namespace {

using ::testing::StartsWith;

// The coroutine owns its copy of the URL, but `lookup` and `parsed` are references that the caller
// must keep alive until it ends. `parsed` is assigned only once the parse has returned, so an
// empty optional means that it never got that far. The time limit counts from the moment the
// coroutine starts running.
boost::asio::awaitable<void> parse_into(std::string url, HostLookup& lookup, std::optional<Result<QuicTarget>>& parsed) {
    parsed = co_await parse_quic_url(std::move(url), lookup, std::chrono::steady_clock::now() + kQuicConnectLimit);
}

// `url` parsed as an attempt parses it, with the system resolver (or `resolve`).
Result<QuicTarget> parsed_url(const std::string& url, HostResolve resolve = quic_system_resolve) {
    boost::asio::io_context io;
    HostLookup lookup(std::move(resolve));
    std::optional<Result<QuicTarget>> parsed;
    // co_spawn only queues the coroutine; it makes progress inside io.run(). With `detached`, an
    // exception from the coroutine is dropped, and the only trace is that `parsed` stays empty.
    boost::asio::co_spawn(io, parse_into(url, lookup, parsed), boost::asio::detached);
    // Returns when no work is left, so the result can be read afterwards on this same thread
    // without locking.
    io.run();
    if (!parsed) return fail("the parse did not finish");
    return std::move(*parsed);
}

// One rejected URL and the whole error text it must give, compared for equality rather than by
// prefix.
struct BadUrl {
    std::string url;
    std::string error;
};

class QuicUrlErrors : public ::testing::TestWithParam<BadUrl> {};

TEST_P(QuicUrlErrors, FailWithTheirText) {
    auto parsed = parsed_url(GetParam().url);
    // ASSERT rather than EXPECT, so that the error is read only from a result that holds one.
    ASSERT_FALSE(parsed.ok()) << GetParam().url;
    EXPECT_EQ(parsed.error().text, GetParam().error);
}

// The rows follow the order of the checks. The scheme must match in lower case from the first
// character, then a colon must follow somewhere, and everything after the last colon is the port:
// "localhost:4433/feed" gives the port text "4433/feed", which is not a number. One leading "+" is
// allowed, so "+65536" fails for its size while "++4433" fails at the second sign. 65536 is the
// first value that 16 bits cannot hold. Cases are named by index because test names cannot hold
// the punctuation of a URL.
INSTANTIATE_TEST_SUITE_P(
    Table, QuicUrlErrors,
    ::testing::Values(BadUrl{"", "QUIC URL must start with quic://"},
                      BadUrl{"QUIC://localhost:4433", "QUIC URL must start with quic://"},
                      BadUrl{"Quic://127.0.0.1:4433", "QUIC URL must start with quic://"},
                      BadUrl{"quic:/localhost:4433", "QUIC URL must start with quic://"},
                      BadUrl{"https://localhost:4433", "QUIC URL must start with quic://"},
                      BadUrl{" quic://localhost:4433", "QUIC URL must start with quic://"},
                      BadUrl{"quic://localhost", "QUIC URL must include port: localhost"},
                      BadUrl{"quic://", "QUIC URL must include port: "},
                      BadUrl{"quic://scanner.example.com/feed", "QUIC URL must include port: scanner.example.com/feed"},
                      BadUrl{"quic://localhost:", "Invalid port '': cannot parse integer from empty string"},
                      BadUrl{"quic://localhost:4433/feed", "Invalid port '4433/feed': invalid digit found in string"},
                      BadUrl{"quic://localhost:4433?key=1", "Invalid port '4433?key=1': invalid digit found in string"},
                      BadUrl{"quic://127.0.0.1:4433/", "Invalid port '4433/': invalid digit found in string"},
                      BadUrl{"quic://localhost:+", "Invalid port '+': invalid digit found in string"},
                      BadUrl{"quic://localhost:++4433", "Invalid port '++4433': invalid digit found in string"},
                      BadUrl{"quic://localhost:-1", "Invalid port '-1': invalid digit found in string"},
                      BadUrl{"quic://localhost:44 33", "Invalid port '44 33': invalid digit found in string"},
                      BadUrl{"quic://localhost:0x10", "Invalid port '0x10': invalid digit found in string"},
                      BadUrl{"quic://localhost:65536", "Invalid port '65536': number too large to fit in target type"},
                      BadUrl{"quic://localhost:99999999999999999999",
                             "Invalid port '99999999999999999999': number too large to fit in target type"},
                      BadUrl{"quic://localhost:+65536", "Invalid port '+65536': number too large to fit in target type"},
                      // The last colon decides: an IPv6 literal without a port leaves "1]" as the port.
                      BadUrl{"quic://[::1]", "Invalid port '1]': invalid digit found in string"}),
    [](const auto& case_info) { return "Case" + std::to_string(case_info.index); });

// An empty host passes the scheme and port checks (the port is 4433) and fails only in the lookup.
// The reason after the prefix comes from the system and varies, so the test asks only that there
// is one.
TEST(QuicUrl, AHostTheResolverDoesNotKnowFailsTheLookup) {
    auto parsed = parsed_url("quic://:4433");
    ASSERT_FALSE(parsed.ok());
    EXPECT_THAT(parsed.error().text, StartsWith("DNS resolution failed for '': "));
    EXPECT_GT(parsed.error().text.size(), std::string("DNS resolution failed for '': ").size());
}

struct GoodUrl {
    std::string url;
    std::string address;  // the socket address, as text
    unsigned port;
    // Equal to `address` in each row of this table, since the hosts are all numeric; names are
    // covered by the localhost test below.
    std::string host;
};

class QuicUrlTargets : public ::testing::TestWithParam<GoodUrl> {};

TEST_P(QuicUrlTargets, GiveTheAddressAndTheHostText) {
    auto parsed = parsed_url(GetParam().url);
    ASSERT_TRUE(parsed.ok()) << parsed.error().text;
    // Must stop the test on failure, because the next lines index element 0. A numeric host stands
    // for exactly one address.
    ASSERT_EQ(parsed->addresses.size(), 1u);
    EXPECT_EQ(parsed->addresses[0].address().to_string(), GetParam().address);
    EXPECT_EQ(parsed->addresses[0].port(), GetParam().port);
    EXPECT_EQ(parsed->host, GetParam().host);
}

// The port rows take both ends of the range, 0 and 65535, and leading zeros: "04433" and the
// sixteen digits of "0000000000004433" both give 4433, so the limit is on the value and not on the
// number of digits.
INSTANTIATE_TEST_SUITE_P(Table, QuicUrlTargets,
                         ::testing::Values(GoodUrl{"quic://127.0.0.1:4433", "127.0.0.1", 4433, "127.0.0.1"},
                                           GoodUrl{"quic://10.1.2.3:443", "10.1.2.3", 443, "10.1.2.3"},
                                           GoodUrl{"quic://127.0.0.1:04433", "127.0.0.1", 4433, "127.0.0.1"},
                                           GoodUrl{"quic://127.0.0.1:0", "127.0.0.1", 0, "127.0.0.1"},
                                           GoodUrl{"quic://127.0.0.1:65535", "127.0.0.1", 65535, "127.0.0.1"},
                                           // IPv6 in brackets: the host text is the canonical address, without brackets.
                                           GoodUrl{"quic://[::1]:4433", "::1", 4433, "::1"},
                                           GoodUrl{"quic://[0:0:0:0:0:0:0:1]:4433", "::1", 4433, "::1"},
                                           GoodUrl{"quic://[2001:DB8:0:0::1]:443", "2001:db8::1", 443, "2001:db8::1"},
                                           GoodUrl{"quic://[::ffff:127.0.0.1]:8443", "::ffff:127.0.0.1", 8443,
                                                   "::ffff:127.0.0.1"},
                                           // Not a socket address (a "+" port): host and port go through the resolver.
                                           GoodUrl{"quic://127.0.0.1:+4433", "127.0.0.1", 4433, "127.0.0.1"},
                                           GoodUrl{"quic://127.0.0.1:0000000000004433", "127.0.0.1", 4433, "127.0.0.1"}),
                         [](const auto& case_info) { return "Case" + std::to_string(case_info.index); });

// How many addresses localhost has, and of which family, depends on the machine, so the test
// checks only that each is loopback with the right port. The "+4433" form must end in the same
// result as the plain one.
TEST(QuicUrl, AHostNameIsResolvedAndKeptAsTheServerName) {
    for (const std::string url : {"quic://localhost:4433", "quic://localhost:+4433"}) {
        auto parsed = parsed_url(url);
        ASSERT_TRUE(parsed.ok()) << url << ": " << parsed.error().text;
        // Without this check an empty list would skip the loop below and pass.
        ASSERT_FALSE(parsed->addresses.empty()) << url;
        for (const auto& address : parsed->addresses) {
            EXPECT_TRUE(address.address().is_loopback()) << url;
            EXPECT_EQ(address.port(), 4433) << url;
        }
        EXPECT_EQ(parsed->host, "localhost") << url;
    }
}

struct ResolvedCase {
    // Becomes the test's name, so it must be unique in the table and made of letters, digits or
    // underscores.
    std::string label;
    std::vector<std::string> resolved;  // in the resolver's order
};

class QuicUrlResolved : public ::testing::TestWithParam<ResolvedCase> {};

// Every address goes to the race, IPv4 and IPv6 alike, in the resolver's order.
TEST_P(QuicUrlResolved, KeepsEveryAddressInTheResolversOrder) {
    const auto& resolved = GetParam().resolved;
    // Takes the place of the system resolver and ignores the host name. It captures `resolved` by
    // reference, which holds because the parse is over before this test returns. The port arrives
    // as text, here "4433", and goes into each address.
    const HostResolve resolve = [&](const std::string&, const std::string& port) -> Result<HostAddresses> {
        HostAddresses found;
        for (const auto& address : resolved) {
            found.emplace_back(boost::asio::ip::make_address(address), static_cast<unsigned short>(std::stoi(port)));
        }
        return found;
    };
    auto parsed = parsed_url("quic://feed.test:4433", resolve);
    // A resolver that succeeds with an empty list is still an error for the parse, with its own
    // text, distinct from the "DNS resolution failed" of a lookup that fails.
    if (resolved.empty()) {
        ASSERT_FALSE(parsed.ok());
        EXPECT_EQ(parsed.error().text, "No addresses found for 'feed.test'");
        return;
    }
    ASSERT_TRUE(parsed.ok()) << parsed.error().text;
    EXPECT_EQ(parsed->host, "feed.test");
    std::vector<std::string> kept;
    for (const auto& address : parsed->addresses) {
        EXPECT_EQ(address.port(), 4433);
        kept.push_back(address.address().to_string());
    }
    // Comparing whole lists catches an address that is dropped, added, repeated or moved. The
    // table's addresses must be in canonical form, since they are compared with the output of
    // to_string().
    EXPECT_EQ(kept, resolved);
}

// The "Mixed" row alternates the families and is not sorted within either, so both grouping by
// family and sorting would change its order and fail.
INSTANTIATE_TEST_SUITE_P(Table, QuicUrlResolved,
                         ::testing::Values(
                             // "localhost" on a stock system: the resolver puts ::1 first.
                             ResolvedCase{"LoopbackIpv6First", {"::1", "127.0.0.1"}},
                             ResolvedCase{"Ipv4Only", {"127.0.0.1"}},
                             ResolvedCase{"Mixed", {"2001:db8::1", "10.0.0.2", "::1", "10.0.0.1"}},
                             ResolvedCase{"Ipv6Only", {"2001:db8::2", "::1"}}, ResolvedCase{"Nothing", {}}),
                         [](const auto& case_info) { return case_info.param.label; });

struct AuthCase {
    std::string key;
    std::string message;
};

class QuicAuthMessage : public ::testing::TestWithParam<AuthCase> {};

// Checks the exact bytes first, then parses the message again, so that a mistake in a hand-escaped
// table row shows up as well.
TEST_P(QuicAuthMessage, EscapesTheKeyIntoOneJsonLine) {
    const auto& c = GetParam();
    const std::string message = quic_auth_message(c.key);
    EXPECT_EQ(message, c.message);
    // One line, one JSON object, and the key reads back unchanged.
    ASSERT_FALSE(message.empty());
    EXPECT_EQ(message.back(), '\n');
    // The first newline is also the last character, so a newline inside the key must have been
    // escaped and cannot split the message in two.
    EXPECT_EQ(message.find('\n'), message.size() - 1);
    auto parsed = nlohmann::json::parse(message.substr(0, message.size() - 1));
    ASSERT_TRUE(parsed.is_object());
    // Exactly two members: the row whose key holds "},"admin":true would add more if its quotes
    // were not escaped.
    EXPECT_EQ(parsed.size(), 2u);
    EXPECT_EQ(parsed["action"], "auth");
    // Compared as std::string, so a NUL inside the key counts like any other character.
    EXPECT_EQ(parsed["api_key"].get<std::string>(), c.key);
}

INSTANTIATE_TEST_SUITE_P(
    Table, QuicAuthMessage,
    ::testing::Values(
        AuthCase{"", "{\"action\":\"auth\",\"api_key\":\"\"}\n"},
        AuthCase{"k3y-ABC_.~", "{\"action\":\"auth\",\"api_key\":\"k3y-ABC_.~\"}\n"},
        AuthCase{"a\"b", "{\"action\":\"auth\",\"api_key\":\"a\\\"b\"}\n"},
        AuthCase{"back\\slash", "{\"action\":\"auth\",\"api_key\":\"back\\\\slash\"}\n"},
        AuthCase{"\"},\"admin\":true,\"x\":{\"",
                 "{\"action\":\"auth\",\"api_key\":\"\\\"},\\\"admin\\\":true,\\\"x\\\":{\\\"\"}\n"},
        AuthCase{"line\nbreak\r\ttab\b\f", "{\"action\":\"auth\",\"api_key\":\"line\\nbreak\\r\\ttab\\b\\f\"}\n"},
        AuthCase{std::string("nul\0x\x01\x1f", 7), "{\"action\":\"auth\",\"api_key\":\"nul\\u0000x\\u0001\\u001f\"}\n"},
        AuthCase{"del\x7f/slash", "{\"action\":\"auth\",\"api_key\":\"del\x7f/slash\"}\n"},
        AuthCase{"ключ€😀", "{\"action\":\"auth\",\"api_key\":\"ключ€😀\"}\n"}),
    [](const auto& case_info) { return "Case" + std::to_string(case_info.index); });

}  // namespace
}  // namespace vornel
