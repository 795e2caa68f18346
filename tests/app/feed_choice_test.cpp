/*
 * Checks which feed a set of arguments selects and what that feed carries. The two results treat
 * the key differently: the WebSocket feed has it encoded into its URL, the QUIC feed holds it as a
 * separate text.
 */
#include "app/feed_choice.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace vornel {
namespace {

TEST(ChooseFeed, OnlyTheExactProtocolQuicSelectsQuic) {
    struct Case {
        std::string protocol;
        std::optional<std::string> api_key;
        FeedChoice expected;
    };
    const std::string url = "ws://h/p";
    const std::string quic_url = "quic://h:4433";
    // Near misses in case, spacing or length all fall back to WebSocket. The explicit length 5 in
    // the last case keeps the trailing zero byte, which a plain literal conversion would drop.
    const std::vector<Case> cases = {
        {"ws", std::nullopt, WsFeed{url}},
        {"ws", "k y", WsFeed{url + "?api_key=k%20y"}},
        {"ws", "", WsFeed{url + "?api_key="}},
        {"quic", std::nullopt, QuicFeed{quic_url, ""}},  // no key: the empty text
        {"quic", "k y", QuicFeed{quic_url, "k y"}},      // QUIC sends the key as it is
        {"QUIC", "k", WsFeed{url + "?api_key=k"}},
        {"Quic", std::nullopt, WsFeed{url}},
        {"tcp", std::nullopt, WsFeed{url}},
        {"quic ", std::nullopt, WsFeed{url}},
        {" quic", std::nullopt, WsFeed{url}},
        {"", std::nullopt, WsFeed{url}},
        {std::string("quic\0", 5), std::nullopt, WsFeed{url}},
    };
    for (const auto& c : cases) {
        Args args;
        args.url = url;
        args.quic_url = quic_url;
        args.protocol = c.protocol;
        args.api_key = c.api_key;
        EXPECT_EQ(choose_feed(args), c.expected) << "'" << c.protocol << "'";
    }
}

}  // namespace
}  // namespace vornel
