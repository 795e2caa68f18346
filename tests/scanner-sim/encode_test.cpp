/*
 * Compares the JSON text of encoded feed messages and rows with literal strings, so key order,
 * number format and escaping are all pinned. Whole messages go through encode_ws_message, which
 * returns the text, while encode_symbol_row and encode_ah_row write a single row into a string the
 * caller supplies. Most symbol rows start from one shared minimal row, on which a test sets just
 * the fields it is about. An expected string that changes here means that clients see different
 * bytes.
 */
#include "feed_server/encode.hpp"

#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace vornel {
namespace {

// Leaves the optional fields unset (name, chg, rvol, float_, gap, mcap, sector), so their keys
// must be missing from the output rather than appear as null. The numbers all differ, which makes
// two swapped fields visible.
SymbolRow minimal_row() {
    SymbolRow row;
    row.sym = "AAPL";
    row.last = 1.5;
    row.vol = 100;
    row.hod = 2;
    row.hodc = 3;
    row.dvol = 150;
    row.tc = 7;
    row.vpm = 9;
    return row;
}

TEST(EncodeWsMessage, MessageEnvelopes) {
    AhRow ah{.sym = "X", .name = std::nullopt, .last = 1, .prev = 0.5, .chg = 100, .vol = 4, .dvol = 4};
    struct Case {
        WsMessage message;
        std::string expected;
    };
    // Empty lists must still produce "symbols":[], and the two-row update pins the comma between
    // rows with none after the last.
    const Case cases[] = {
        {Ping{}, R"({"type":"ping"})"},
        {Snapshot{}, R"({"type":"snapshot","symbols":[]})"},
        {Update{}, R"({"type":"update","symbols":[]})"},
        {AfterHoursGainers{}, R"({"type":"afterhours","symbols":[]})"},
        {Update{{minimal_row(), minimal_row()}},
         R"({"type":"update","symbols":[)"
         R"({"sym":"AAPL","last":1.5,"vol":100,"hod":2,"hodc":3,"dvol":150,"tc":7,"vpm":9},)"
         R"({"sym":"AAPL","last":1.5,"vol":100,"hod":2,"hodc":3,"dvol":150,"tc":7,"vpm":9}]})"},
        {AfterHoursGainers{{ah}},
         R"({"type":"afterhours","symbols":[{"sym":"X","last":1,"prev":0.5,"chg":100,"vol":4,"dvol":4}]})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(encode_ws_message(c.message), c.expected);
    }
}

// With every optional field set, the keys must come out in this fixed order. The member float_ is
// written as "float", a name that C++ reserves, and 3e12 comes out as 3e+12 while 15000000000
// keeps plain digits.
TEST(EncodeWsMessage, AllFieldsInDeclarationOrder) {
    SymbolRow row = minimal_row();
    row.name = "Apple Inc.";
    row.chg = -0.25;
    row.rvol = 3.5;
    row.float_ = 15000000000;
    row.gap = 0.1;
    row.mcap = 3e12;
    row.sector = "Technology";
    std::string out;
    encode_symbol_row(row, out);
    EXPECT_EQ(out, R"({"sym":"AAPL","name":"Apple Inc.","last":1.5,"chg":-0.25,"vol":100,"rvol":3.5,)"
                   R"("float":15000000000,"gap":0.1,"hod":2,"hodc":3,"dvol":150,"mcap":3e+12,)"
                   R"("sector":"Technology","tc":7,"vpm":9})");

    AhRow ah{.sym = "Y", .name = "Why", .last = 2, .prev = 1, .chg = 100, .vol = 1, .dvol = 2};
    out.clear();
    encode_ah_row(ah, out);
    EXPECT_EQ(out, R"({"sym":"Y","name":"Why","last":2,"prev":1,"chg":100,"vol":1,"dvol":2})");
}

TEST(EncodeWsMessage, NumbersAreExact) {
    struct Case {
        double value;
        std::string expected;
    };
    // Each finite value uses the short text that reads back as the same double, so 0.1 is not
    // padded and 2.0 loses its fraction. Negative zero keeps its sign as -0.0. JSON has no token
    // for NaN or infinity, so these become null.
    const Case floats[] = {
        {0.1, "0.1"},
        {2.0, "2"},
        {-0.0, "-0.0"},
        {0.0, "0"},
        {1e21, "1e+21"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {123.456, "123.456"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const Case& c : floats) {
        SymbolRow row = minimal_row();
        row.last = c.value;
        std::string out;
        encode_symbol_row(row, out);
        // The key in front and the comma behind anchor the whole number: an expected 2 would not
        // match 2.5.
        EXPECT_NE(out.find("\"last\":" + c.expected + ","), std::string::npos) << out;
    }

    // The 64-bit extremes catch a detour through double, which would turn 9223372036854775807 into
    // 9223372036854775808. The largest 32-bit hodc must not come out negative.
    SymbolRow row = minimal_row();
    row.vol = std::numeric_limits<std::int64_t>::min();
    row.tc = std::numeric_limits<std::int64_t>::max();
    row.hodc = std::numeric_limits<std::uint32_t>::max();
    std::string out;
    encode_symbol_row(row, out);
    EXPECT_NE(out.find("\"vol\":-9223372036854775808,"), std::string::npos) << out;
    EXPECT_NE(out.find("\"tc\":9223372036854775807,"), std::string::npos) << out;
    EXPECT_NE(out.find("\"hodc\":4294967295,"), std::string::npos) << out;
}

TEST(EncodeWsMessage, TextIsEscapedAndAlwaysValidUtf8) {
    struct Case {
        std::string text;
        std::string expected;  // the JSON string, quotes included
    };
    // Control characters below 0x20 are escaped, while 0x7f, the slash and well-formed multi-byte
    // text pass through unchanged. Ill-formed input yields one U+FFFD per byte: the two bytes E2
    // 82 give two replacements, not one for the cut-off sequence. The explicit length 4 is needed
    // because the string starts with a zero byte.
    const Case cases[] = {
        {"", R"("")"},
        {"a\"b\\c/", R"("a\"b\\c/")"},
        {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
        {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
        {"Zürich €  𝄞", "\"Zürich €  𝄞\""},
        // Ill-formed: a lone continuation byte, a truncated sequence, an
        // overlong form, a surrogate, a value above U+10FFFF.
        {"a\x80z", "\"a\xEF\xBF\xBDz\""},
        {"\xE2\x82", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
    };
    for (const Case& c : cases) {
        AhRow ah{.sym = c.text};
        std::string out;
        encode_ah_row(ah, out);
        // Only sym is set, so with the name left out "last" is the next key, and cutting there
        // leaves just the encoded text.
        EXPECT_EQ(out.substr(0, out.find(",\"last\"")), "{\"sym\":" + c.expected);
    }
}

}  // namespace
}  // namespace vornel
