#include <gtest/gtest.h>
#include <unicode/bytestream.h>
#include <unicode/casemap.h>

#include <optional>
#include <random>
#include <string>

#include "state/search.hpp"

namespace vornel {
namespace {

std::string icu_upper(const std::string& text) {
    std::string out;
    icu::StringByteSink<std::string> sink(&out);
    UErrorCode error = U_ZERO_ERROR;
    icu::CaseMap::utf8ToUpper("", 0, icu::StringPiece(text), sink, nullptr, error);
    EXPECT_TRUE(U_SUCCESS(error));
    return out;
}

TEST(ToUpper, FullMappingIndependentOfLocale) {
    struct Case {
        const char* text;
        const char* upper;
    };
    const Case cases[] = {
        {"", ""},
        {"aapl", "AAPL"},
        {"Apple Inc.", "APPLE INC."},
        {"straße", "STRASSE"},  // one character becomes two
        {"ﬁnance", "FINANCE"},  // ligature expands
        {"café", "CAFÉ"},
        {"istanbul", "ISTANBUL"},  // root locale: no Turkish dotted capital I
        {"ǆ", "Ǆ"},
        {"日本", "日本"},  // no case: unchanged
        {"abc\xff"
         "def",
         "ABC\xff"
         "DEF"},                   // ill-formed bytes are kept as they are
        {"\xe2\x82", "\xe2\x82"},  // a cut sequence too
    };
    for (const auto& c : cases) EXPECT_EQ(to_upper(c.text), c.upper) << c.text;
}

TEST(ToUpper, AsciiFastPathAgreesWithIcu) {
    std::string all_ascii;
    for (int c = 1; c < 0x80; ++c) all_ascii += static_cast<char>(c);
    EXPECT_EQ(to_upper(all_ascii), icu_upper(all_ascii));
    // The same ASCII letters inside a text that takes the ICU path map alike.
    EXPECT_EQ(to_upper(all_ascii + "é"), icu_upper(all_ascii + "é"));
}

TEST(SearchMatch, SymbolByteForByteThenUpperCasedName) {
    struct Case {
        const char* query;
        const char* sym;
        std::optional<std::string> name;
        bool matches;
    };
    const Case cases[] = {
        {"", "AAPL", std::nullopt, true},  // empty query matches every row
        {"", "", std::nullopt, true},
        {"AAP", "AAPL", std::nullopt, true},
        {"pl", "AAPL", std::nullopt, true},       // query upper-cased to PL
        {"aapl", "aapl", std::nullopt, false},    // stored lower-case symbol not found by symbol...
        {"aapl", "aapl", "Aapl Holdings", true},  // ...only by name
        {"msft", "AAPL", std::nullopt, false},    // no name: symbol only
        {"apple", "AAPL", "Apple Inc.", true},
        {"INC.", "AAPL", "Apple Inc.", true},
        {"inc corp", "AAPL", "Apple Inc.", false},
        {"strasse", "STR", "Straße AG", true},        // name upper-cased in full
        {"straße", "STR", "Strasse Holdings", true},  // query upper-cased in full
        {"ß", "SSO", std::nullopt, true},             // SS found in the symbol
        {"é", "CAF", "Café Group", true},
        {"É", "CAF", "Cafe Group", false},
        {"fi", "X", "ﬁnance", true},
        {"nil", "UL", "Ünilever", true},  // ASCII query, non-ASCII name
        {"ü", "UL", "Unilever", false},   // non-ASCII query, ASCII name
        {"ü", "UL", "ünilever", true},
        {"i", "X", "ıstanbul", true},  // dotless i upper-cases to I
        {"日本", "7203", "日本電信", true},
        {"LONGER THAN NAME", "A", "Name", false},
        {"AAPLX", "AAPL", std::nullopt, false},
    };
    for (const auto& c : cases) {
        Search search = prepare_search(c.query);
        EXPECT_EQ(search_matches(search, c.sym, c.name), c.matches)
            << "query '" << c.query << "' sym '" << c.sym << "' name '" << c.name.value_or("<absent>") << "'";
    }
}

TEST(SearchMatch, ScratchReuseDoesNotLeakBetweenNames) {
    Search search = prepare_search("ALPHA");
    EXPECT_TRUE(search_matches(search, "X", std::string("Alphabet Ünited")));
    // A shorter non-ASCII name after a longer one must not see the old bytes.
    EXPECT_FALSE(search_matches(search, "X", std::string("Ü")));
    EXPECT_FALSE(search_matches(search, "X", std::string("Alpä")));
}

// Feed names and typed queries of any bytes: the fast paths must give what the
// plain definition gives (ICU upper-casing, then a byte-wise substring test).
TEST(SearchMatch, AgreesWithTheDefinitionOnArbitraryBytes) {
    const std::string pieces[] = {"a",    "b",
                                  "A",    "B",
                                  "s",    "S",
                                  "i",    "I",
                                  "z",    " ",
                                  ".",    "ß",
                                  "é",    "É",
                                  "ﬁ",    "ı",
                                  "日",   "\xf0\x9f\x98\x80",
                                  "\xff", "\xc3",
                                  "\x80", std::string(1, '\0')};
    std::mt19937 random(7);
    auto text = [&](std::size_t max_pieces) {
        std::string out;
        for (std::size_t i = 0, n = random() % (max_pieces + 1); i < n; ++i) out += pieces[random() % std::size(pieces)];
        return out;
    };
    for (int round = 0; round < 20000; ++round) {
        const std::string query = text(3), sym = text(3), name = text(8);
        const bool has_name = random() % 4 != 0;
        const std::string upper_query = icu_upper(query);
        const bool expected = sym.find(upper_query) != std::string::npos ||
                              (has_name && icu_upper(name).find(upper_query) != std::string::npos);
        Search search = prepare_search(query);
        ASSERT_EQ(search.query, upper_query);
        ASSERT_EQ(search_matches(search, sym, has_name ? std::optional<std::string>(name) : std::nullopt), expected)
            << "query '" << query << "' sym '" << sym << "' name '" << name << "'";
    }
}

TEST(SearchMatch, QueryIsPreparedUpperCased) {
    EXPECT_EQ(prepare_search("straße").query, "STRASSE");
    EXPECT_EQ(prepare_search("").query, "");
}

// A text's byte-pair summary holds every bit of the summary of each text inside it: the
// search passes over a row by its summary only when it cannot match.
TEST(BytePairBits, TextHoldsTheBitsOfEveryPartOfIt) {
    std::mt19937 random(11);
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        for (std::size_t i = 0, n = random() % 40; i < n; ++i) text += static_cast<char>(random() % 256);
        const PairBits bits = byte_pair_bits(text);
        for (std::size_t from = 0; from <= text.size(); ++from)
            for (std::size_t length = 0; from + length <= text.size(); length += 1 + random() % 4)
                ASSERT_TRUE(bits.holds(byte_pair_bits(text.substr(from, length)))) << "round " << round;
    }
    EXPECT_EQ(byte_pair_bits(""), PairBits{});
    EXPECT_EQ(byte_pair_bits("A"), PairBits{});  // a single byte has no pair: it passes every row
    EXPECT_FALSE(byte_pair_bits("AB").holds(byte_pair_bits("BA")));
    EXPECT_EQ(prepare_search("ab").pairs, byte_pair_bits("AB"));
}

}  // namespace
}  // namespace vornel
