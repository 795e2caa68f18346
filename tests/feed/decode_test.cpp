/*
 * Checks decode_ws_message by giving it JSON text and comparing the outcome with a hand-built
 * WsMessage or with a required failure. Small builders splice raw JSON fragments into a valid row
 * or message, so a case differs from valid input in one chosen spot. The tabular tests list such
 * texts as Case values and pass them to check; the others build their texts in loops or compare
 * results directly. Each test keeps one FeedDecoder for all its texts, so whatever a decode leaves
 * behind, after success or failure, must not affect the next. The encoder supplies readable
 * failure output, rows for the hundred-row test and the texts for the round trips.
 */
#include "feed/decode.hpp"

#include <array>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "feed_server/encode.hpp"

namespace vornel {

// Failure output shows a message as its JSON text.
void PrintTo(const WsMessage& message, std::ostream* os) { *os << encode_ws_message(message); }

namespace {

// One line of a test table. All the lines of a table run through the same loop and the same
// assertions, so a reported source position cannot tell them apart; the label is what identifies
// the case that failed.
struct Case {
    std::string label;
    std::string text;
    std::optional<WsMessage> expected;  // nullopt: the text must be rejected
};

// Decodes the text of one case and compares the whole message, not just success. A failed
// ASSERT_TRUE returns from this function alone, so the caller's loop goes on to its remaining
// cases.
void check(FeedDecoder& decoder, const Case& c) {
    const Result<WsMessage> result = decode_ws_message(decoder, c.text);
    // The rejected case must return here, since the code below dereferences both optionals. A
    // rejection passes whatever its reason is: the error text is not compared, so a case meant to
    // fail for one reason should be valid in all other respects.
    if (!c.expected) {
        EXPECT_FALSE(result.ok()) << c.label << " decoded but must fail: " << c.text;
        return;
    }
    // ASSERT rather than EXPECT, because the next line reads the value of the result, which exists
    // only after a successful decode.
    ASSERT_TRUE(result.ok()) << c.label << ": " << result.error().text << "\n  text: " << c.text;
    EXPECT_EQ(*result, *c.expected) << c.label;
}

// ---- row fixtures -------------------------------------------------------------

// The required members of a valid SymbolRow, as JSON, in this order.
const std::vector<std::pair<std::string, std::string>> required_members = {
    {"sym", "\"A\""}, {"last", "1.5"}, {"vol", "10"}, {"hod", "2"}, {"hodc", "3"}, {"dvol", "15"}, {"tc", "4"}, {"vpm", "5"},
};

// The decoded counterpart of required_members. The two are written out separately and must agree
// value for value: if vol changed to 11 here alone, the cases that expect the plain base row would
// fail. The optional members are not set, which is how an absent or null member is expected to
// look.
SymbolRow base_row() {
    SymbolRow row;
    row.sym = "A";
    row.last = 1.5;
    row.vol = 10;
    row.hod = 2;
    row.hodc = 3;
    row.dvol = 15;
    row.tc = 4;
    row.vpm = 5;
    return row;
}

// Applies the change to a fresh copy, so a case states just the field in which it departs from the
// base row and no case can disturb another.
SymbolRow base_row_with(const std::function<void(SymbolRow&)>& change) {
    SymbolRow row = base_row();
    change(row);
    return row;
}

// The members of the base row without `left_out`, then `extra` appended.
std::string members(const std::string& left_out = "", const std::string& extra = "") {
    // Both arguments go in as they are. A left_out that matches no key removes nothing, and extra
    // may hold several members, a repeated key or malformed JSON, which is how the duplicate and
    // unknown key cases are made.
    std::string out;
    for (const auto& [key, value] : required_members) {
        // The comma is decided by whether anything has been written, not by position, so leaving
        // out the first member gives no stray comma: members("sym") starts with "last":1.5.
        if (key == left_out) continue;
        if (!out.empty()) out += ',';
        out += '"' + key + "\":" + value;
    }
    if (!extra.empty()) out += (out.empty() ? "" : ",") + extra;
    return out;
}

// The base row with member `key` set to the JSON `value` (the row's own
// member of that name, if any, left out).
std::string row_with(const std::string& key, const std::string& value) {
    // The changed member moves to the end of the object: row_with("last", "null") gives sym, vol,
    // hod, hodc, dvol, tc, vpm and then "last":null. The value is raw JSON, so a text value must
    // bring its own quotes, and tokens such as NaN or 01 reach the decoder unaltered. An optional
    // key such as "name" is simply added, as the required members do not contain it.
    return "{" + members(key, '"' + key + "\":" + value) + "}";
}

// rows is placed between the brackets unchecked: it can be one row, several joined by commas, or
// something that is no row at all, such as null or 1.
std::string update_of(const std::string& rows) { return R"({"type":"update","symbols":[)" + rows + "]}"; }

// The inner braces build the row list with this single row in it; the outer ones build the Update.
// The result is already optional, so it fits straight into the expected column of a Case.
std::optional<WsMessage> update_holding(SymbolRow row) { return WsMessage{Update{{std::move(row)}}}; }

// Gives the empty expectation a readable name in the tables; check takes it to mean that decoding
// must fail.
const std::optional<WsMessage> rejected = std::nullopt;

// With an empty leaf the innermost array is empty, so the depth equals levels either way: 2 levels
// give [[]] or, with leaf 1, [[1]]. levels must not be negative, since it becomes an unsigned
// string length.
std::string nested_arrays(int levels, const std::string& leaf) {
    return std::string(levels, '[') + leaf + std::string(levels, ']');
}

// `levels` objects, one inside the other; the innermost holds `leaf` as its
// member, or nothing when `leaf` is empty.
std::string nested_objects(int levels, const std::string& leaf) {
    // An empty object at the bottom is itself a level, so it takes the place of one wrapper. For 3
    // levels, an empty leaf gives 2 wrappers around {}, that is {"k":{"k":{}}}, while the leaf
    // true gives 3 wrappers, {"k":{"k":{"k":true}}}. Both are three objects deep, which the
    // nesting test relies on. An empty leaf needs at least 1 level.
    const int wrappers = leaf.empty() ? levels - 1 : levels;
    std::string out;
    for (int i = 0; i < wrappers; ++i) out += R"({"k":)";
    out += leaf.empty() ? "{}" : leaf;
    for (int i = 0; i < wrappers; ++i) out += '}';
    return out;
}

// A float read by the C library, which rounds exactly, for comparison.
double float_of(const char* literal) { return std::strtod(literal, nullptr); }

// ---- rows -------------------------------------------------------------------------

TEST(DecodeSymbolRow, FieldRules) {
    // Accepted and rejected texts alternate in the table below, so sharing this decoder also shows
    // that a decode which stops halfway through a row does not spoil the following one.
    FeedDecoder decoder;
    // The members stand in the same order as the 15 slots of a positional row, so this text and
    // the "positional row, every field" case describe the same row and share one expected value.
    const std::string all_fields = R"({"sym":"MSFT","name":"Microsoft","last":410.25,"chg":-1.5,"vol":2000000,"rvol":1.25,)"
                                   R"("float":7430000000,"gap":0.5,"hod":412,"hodc":7,"dvol":820500000.5,"mcap":3.05e12,)"
                                   R"("sector":"Technology","tc":51234,"vpm":12000})";
    SymbolRow full;
    full.sym = "MSFT";
    full.name = "Microsoft";
    full.last = 410.25;
    full.chg = -1.5;
    full.vol = 2000000;
    full.rvol = 1.25;
    // The JSON key is "float", which C++ reserves as a keyword, hence the trailing underscore of
    // the field. The value 7430000000 is beyond 32 bits, so a narrower integer on the way would
    // show.
    full.float_ = 7430000000;
    full.gap = 0.5;
    full.hod = 412;
    full.hodc = 7;
    full.dvol = 820500000.5;
    full.mcap = 3.05e12;
    full.sector = "Technology";
    full.tc = 51234;
    full.vpm = 12000;

    // Numbers are judged by spelling as well as by value. An integer field takes 1500 but not
    // 1500.0 or 15e2, though all are whole; a float field takes any of these forms. Range ends
    // come in pairs: vol accepts 9223372036854775807 and rejects 9223372036854775808, hodc accepts
    // 4294967295 and rejects 4294967296. For floats, 9007199254740993 is 2^53 + 1, halfway between
    // two doubles, and must round as strtod does. 1e400 has no finite double and fails instead of
    // becoming infinity.
    const Case cases[] = {
        {"every field", update_of(all_fields), update_holding(full)},
        {"required fields only: optionals absent", update_of("{" + members() + "}"), update_holding(base_row())},
        {"members in another order",
         update_of(R"({"vpm":5,"tc":4,"dvol":15,"hodc":3,"hod":2,"vol":10,"last":1.5,"sym":"A"})"),
         update_holding(base_row())},
        // Unknown keys are skipped whatever their value.
        {"unknown key with a nested value", update_of("{" + members("", R"("extra":{"a":[1,{"b":null}],"c":"x"})") + "}"),
         update_holding(base_row())},
        {"key differing in case is unknown", update_of("{" + members("", R"("VOL":"x","Sym":1)") + "}"),
         update_holding(base_row())},
        {"unknown key twice", update_of("{" + members("", R"("x":1,"x":2)") + "}"), update_holding(base_row())},
        {"key in another case does not stand in for a required one", update_of("{" + members("vol", R"("Vol":10)") + "}"),
         rejected},
        {"escaped key names its field", update_of("{" + members("vol", R"("v\u006fl":10)") + "}"),
         update_holding(base_row())},
        {"escaped key duplicates its field", update_of("{" + members("", R"("v\u006fl":10)") + "}"), rejected},
        // Duplicates.
        {"same key twice", update_of("{" + members("", R"("vol":10)") + "}"), rejected},
        {"optional key twice, first null", update_of("{" + members("", R"("chg":null,"chg":1)") + "}"), rejected},
        // Missing and null.
        {"optional null is absent",
         update_of("{" + members("", R"("chg":null,"name":null,"float":null,"sector":null)") + "}"),
         update_holding(base_row())},
        {"required null fails", update_of(row_with("last", "null")), rejected},
        {"sym null fails", update_of(row_with("sym", "null")), rejected},
        {"without sym", update_of("{" + members("sym") + "}"), rejected},
        {"without tc", update_of("{" + members("tc") + "}"), rejected},
        {"without vpm", update_of("{" + members("vpm") + "}"), rejected},
        {"without hodc", update_of("{" + members("hodc") + "}"), rejected},
        {"empty object", update_of("{}"), rejected},
        // Text fields.
        {"name is text", update_of(row_with("name", R"("Caf\u00e9 \"Z\"\n")")),
         update_holding(base_row_with([](SymbolRow& r) { r.name = "Café \"Z\"\n"; }))},
        {"empty name", update_of(row_with("name", R"("")")),
         update_holding(base_row_with([](SymbolRow& r) { r.name = ""; }))},
        {"name ending in an escaped reverse solidus", update_of(row_with("name", R"("a\\")")),
         update_holding(base_row_with([](SymbolRow& r) { r.name = "a\\"; }))},
        {"name with whitespace before the next member", update_of(row_with("name", "\"Acme Corp.\" \n\t ")),
         update_holding(base_row_with([](SymbolRow& r) { r.name = "Acme Corp."; }))},
        {"name holding a raw tab", update_of(row_with("name", "\"a\tb\"")), rejected},
        {"name followed by a colon", update_of(row_with("name", R"("a":"b")")), rejected},
        {"name as number", update_of(row_with("name", "5")), rejected},
        {"sector as array", update_of(row_with("sector", "[]")), rejected},
        {"sector as boolean", update_of(row_with("sector", "true")), rejected},
        {"sym as number", update_of(row_with("sym", "1")), rejected},
        {"sym as object", update_of(row_with("sym", "{}")), rejected},
        // Floats take any number.
        {"integer for a float", update_of(row_with("last", "2")),
         update_holding(base_row_with([](SymbolRow& r) { r.last = 2.0; }))},
        {"17 significant digits for a float", update_of(row_with("last", "13.370000000000001")),
         update_holding(base_row_with([](SymbolRow& r) { r.last = float_of("13.370000000000001"); }))},
        {"integer above 2^53 for a float", update_of(row_with("dvol", "9007199254740993")),
         update_holding(base_row_with([](SymbolRow& r) { r.dvol = float_of("9007199254740993"); }))},
        {"exponent for a float", update_of(row_with("dvol", "1.5E-3")),
         update_holding(base_row_with([](SymbolRow& r) { r.dvol = 0.0015; }))},
        {"largest unsigned 64-bit for a float", update_of(row_with("mcap", "18446744073709551615")),
         update_holding(base_row_with([](SymbolRow& r) { r.mcap = 18446744073709551615.0; }))},
        {"30-digit integer for a float", update_of(row_with("mcap", "123456789012345678901234567890")),
         update_holding(base_row_with([](SymbolRow& r) { r.mcap = float_of("123456789012345678901234567890"); }))},
        {"negative 30-digit integer for a float", update_of(row_with("chg", "-123456789012345678901234567891")),
         update_holding(base_row_with([](SymbolRow& r) { r.chg = float_of("-123456789012345678901234567891"); }))},
        {"just below the smallest 64-bit integer for a float", update_of(row_with("gap", "-9223372036854775809")),
         update_holding(base_row_with([](SymbolRow& r) { r.gap = float_of("-9223372036854775809"); }))},
        {"many-digit fraction", update_of(row_with("last", "0.1000000000000000055511151231257827021181583404541015625")),
         update_holding(base_row_with([](SymbolRow& r) { r.last = 0.1; }))},
        {"1e400 fails", update_of(row_with("last", "1e400")), rejected},
        {"-1e400 fails", update_of(row_with("rvol", "-1e400")), rejected},
        {"400-digit integer is too large for a float", update_of(row_with("mcap", "1" + std::string(400, '0'))), rejected},
        {"float in a string", update_of(row_with("last", R"("2.5")")), rejected},
        {"float as boolean", update_of(row_with("hod", "false")), rejected},
        {"NaN", update_of(row_with("last", "NaN")), rejected},
        {"Infinity", update_of(row_with("last", "Infinity")), rejected},
        {"leading plus", update_of(row_with("last", "+1")), rejected},
        {"leading zero", update_of(row_with("last", "01")), rejected},
        {"bare point", update_of(row_with("last", "1.")), rejected},
        {"hex", update_of(row_with("last", "0x10")), rejected},
        // Signed 64-bit integers.
        {"integer", update_of(row_with("vol", "1500")), update_holding(base_row_with([](SymbolRow& r) { r.vol = 1500; }))},
        {"integer with fraction .0", update_of(row_with("vol", "1500.0")), rejected},
        {"integer with exponent", update_of(row_with("vol", "1.5e3")), rejected},
        {"integer with exponent, no point", update_of(row_with("vol", "15e2")), rejected},
        {"integer in a string", update_of(row_with("vol", R"("1500")")), rejected},
        {"-0 is the integer 0", update_of(row_with("tc", "-0")),
         update_holding(base_row_with([](SymbolRow& r) { r.tc = 0; }))},
        {"-0.0 is not an integer", update_of(row_with("tc", "-0.0")), rejected},
        {"largest i64", update_of(row_with("vol", "9223372036854775807")),
         update_holding(base_row_with([](SymbolRow& r) { r.vol = INT64_MAX; }))},
        {"smallest i64", update_of(row_with("vpm", "-9223372036854775808")),
         update_holding(base_row_with([](SymbolRow& r) { r.vpm = INT64_MIN; }))},
        {"one above i64", update_of(row_with("vol", "9223372036854775808")), rejected},
        {"one below i64", update_of(row_with("vol", "-9223372036854775809")), rejected},
        {"largest u64 for i64", update_of(row_with("tc", "18446744073709551615")), rejected},
        {"30-digit integer for i64", update_of(row_with("vol", "123456789012345678901234567890")), rejected},
        {"optional i64", update_of(row_with("float", "-42")),
         update_holding(base_row_with([](SymbolRow& r) { r.float_ = -42; }))},
        {"optional i64 with exponent", update_of(row_with("float", "1e3")), rejected},
        {"optional i64 as text", update_of(row_with("float", R"("7")")), rejected},
        // Unsigned 32-bit hodc.
        {"hodc 0", update_of(row_with("hodc", "0")), update_holding(base_row_with([](SymbolRow& r) { r.hodc = 0; }))},
        {"hodc -0", update_of(row_with("hodc", "-0")), update_holding(base_row_with([](SymbolRow& r) { r.hodc = 0; }))},
        {"hodc largest", update_of(row_with("hodc", "4294967295")),
         update_holding(base_row_with([](SymbolRow& r) { r.hodc = 4294967295u; }))},
        {"hodc one above", update_of(row_with("hodc", "4294967296")), rejected},
        {"hodc -1", update_of(row_with("hodc", "-1")), rejected},
        {"hodc fraction", update_of(row_with("hodc", "1.0")), rejected},
        {"hodc beyond i64", update_of(row_with("hodc", "18446744073709551615")), rejected},
        // Positional rows.
        {"positional row", update_of(R"(["A",null,1.5,null,10,null,null,null,2,3,15,null,null,4,5])"),
         update_holding(base_row())},
        {"positional row, every field",
         update_of(
             R"(["MSFT","Microsoft",410.25,-1.5,2000000,1.25,7430000000,0.5,412,7,820500000.5,3.05e12,"Technology",51234,12000])"),
         update_holding(full)},
        {"positional row, 14 values", update_of(R"(["A",null,1.5,null,10,null,null,null,2,3,15,null,null,4])"), rejected},
        {"positional row, 16 values", update_of(R"(["A",null,1.5,null,10,null,null,null,2,3,15,null,null,4,5,6])"),
         rejected},
        {"positional row, null required", update_of(R"(["A",null,1.5,null,null,null,null,null,2,3,15,null,null,4,5])"),
         rejected},
        {"positional row, wrong type", update_of(R"(["A",null,1.5,null,10.5,null,null,null,2,3,15,null,null,4,5])"),
         rejected},
        {"empty positional row", update_of("[]"), rejected},
        // Rows that are not rows.
        {"row as string", update_of(R"("A")"), rejected},
        {"row as null", update_of("null"), rejected},
        {"row as number", update_of("1"), rejected},
    };
    for (const Case& c : cases) check(decoder, c);
}

// A string is read where it stands unless it holds an escape: every length around a
// multiple of eight, with an escape at every place or none, and with the next member's
// escape right behind it (which must not count for this string).
TEST(DecodeSymbolRow, StringsWithAndWithoutEscapesAtEveryPlace) {
    FeedDecoder decoder;
    // Lengths up to 33 take in 8, 16, 24 and 32 with a neighbour on either side. The two loops
    // make 1 + 2 + ... + 34 = 595 texts.
    for (std::size_t length = 0; length <= 33; ++length) {
        // When escape_at equals length, no index below matches it and the string stays plain. For
        // length 0 that is the sole round, so the empty name is covered too.
        for (std::size_t escape_at = 0; escape_at <= length; ++escape_at) {  // == length: no escape
            // The escapes in turn: each makes one character.
            static const std::array<std::pair<std::string_view, char>, 4> kEscapes = {
                {{"\\\\", '\\'}, {"\\\"", '"'}, {"\\n", '\n'}, {"\\u0041", 'A'}}};
            const auto& [escape, escaped] = kEscapes[(length + escape_at) % kEscapes.size()];
            std::string json;
            std::string expected;
            for (std::size_t i = 0; i < length; ++i) {
                // Neighbouring letters differ, so a decoded name that is shifted, cut short or has
                // a character doubled cannot equal the expected one. The escape that makes a
                // letter makes a capital, which does not occur among these.
                const char letter = static_cast<char>('a' + i % 26);
                json += i == escape_at ? std::string(escape) : std::string(1, letter);
                expected += i == escape_at ? escaped : letter;
            }
            // sector directly follows name and begins with an escape, which places a backslash
            // shortly after the closing quote of name. A search for escapes that runs past that
            // quote would find this one.
            const std::string text =
                update_of("{" + members("", "\"name\":\"" + json + "\",\"sector\":\"\\u00e9\\\"\"") + "}");
            SymbolRow row = base_row();
            row.name = expected;
            row.sector = "\u00e9\"";
            check(decoder, {"name of " + std::to_string(length) + ", escape at " + std::to_string(escape_at), text,
                            update_holding(row)});
        }
    }
}

TEST(DecodeAhRow, FieldRules) {
    // This row type has its own rules: chg is required here although it is optional in a
    // SymbolRow, and prev is a required member that a SymbolRow does not have.
    FeedDecoder decoder;
    const auto afterhours_of = [](const std::string& rows) { return R"({"type":"afterhours","symbols":[)" + rows + "]}"; };
    // The fields are listed in slot order, so the positional form is ["B",null,2.5,2,25,100,250]:
    // seven values, with null standing for the absent name.
    const AhRow plain{.sym = "B", .name = std::nullopt, .last = 2.5, .prev = 2, .chg = 25, .vol = 100, .dvol = 250};
    const auto holding = [](AhRow row) { return std::optional<WsMessage>{AfterHoursGainers{{std::move(row)}}}; };
    AhRow named = plain;
    named.name = "Bee";

    // Keys are looked up per row type. hodc is a required number in a SymbolRow, but here it is an
    // unknown key, so its value "?" is skipped. The base symbol row in the last case fails because
    // it has neither prev nor chg.
    const Case cases[] = {
        {"required fields", afterhours_of(R"({"sym":"B","last":2.5,"prev":2,"chg":25,"vol":100,"dvol":250})"),
         holding(plain)},
        {"with name and unknown keys",
         afterhours_of(R"({"x":[{}],"sym":"B","name":"Bee","last":2.5,"prev":2,"chg":25,"vol":100,"dvol":250,"hodc":"?"})"),
         holding(named)},
        {"chg null fails here", afterhours_of(R"({"sym":"B","last":2.5,"prev":2,"chg":null,"vol":100,"dvol":250})"),
         rejected},
        {"without chg", afterhours_of(R"({"sym":"B","last":2.5,"prev":2,"vol":100,"dvol":250})"), rejected},
        {"without prev", afterhours_of(R"({"sym":"B","last":2.5,"chg":25,"vol":100,"dvol":250})"), rejected},
        {"name null", afterhours_of(R"({"sym":"B","name":null,"last":2.5,"prev":2,"chg":25,"vol":100,"dvol":250})"),
         holding(plain)},
        {"vol with fraction", afterhours_of(R"({"sym":"B","last":2.5,"prev":2,"chg":25,"vol":100.5,"dvol":250})"), rejected},
        {"duplicate prev", afterhours_of(R"({"sym":"B","last":2.5,"prev":2,"prev":2,"chg":25,"vol":100,"dvol":250})"),
         rejected},
        {"positional", afterhours_of(R"(["B",null,2.5,2,25,100,250])"), holding(plain)},
        {"positional, 6 values", afterhours_of(R"(["B",null,2.5,2,25,100])"), rejected},
        {"positional, 8 values", afterhours_of(R"(["B",null,2.5,2,25,100,250,1])"), rejected},
        {"positional, null chg", afterhours_of(R"(["B",null,2.5,2,null,100,250])"), rejected},
        {"a symbol row is not an after-hours row", afterhours_of("{" + members() + "}"), rejected},
    };
    for (const Case& c : cases) check(decoder, c);
}

// ---- the envelope -------------------------------------------------------------------

TEST(DecodeWsMessage, Envelope) {
    FeedDecoder decoder;
    const std::string row = "{" + members() + "}";
    // This text and the ah value below describe the same row and have to be changed together.
    const std::string ah_row = R"({"sym":"B","last":2.5,"prev":2,"chg":25,"vol":100,"dvol":250})";
    const AhRow ah{.sym = "B", .name = std::nullopt, .last = 2.5, .prev = 2, .chg = 25, .vol = 100, .dvol = 250};
    const std::optional<WsMessage> ping = WsMessage{Ping{}};

    // type may come after symbols, so the rows can arrive before the tag that says which kind they
    // are. The tag also decides whether symbols matters: a ping accepts it with the wrong type and
    // even twice, while for the other kinds a missing, repeated or non-array symbols fails. The
    // trailing NUL case passes the length 16 explicitly, 15 characters of JSON plus the zero byte,
    // because building the string from the literal alone would stop at that byte and leave a valid
    // ping.
    const Case cases[] = {
        {"ping", R"({"type":"ping"})", ping},
        {"ping with extra members", R"({"ts":1712345678.5,"seq":42,"type":"ping","meta":{"a":[1,2,{"b":null}]}})", ping},
        {"ping ignores symbols of any kind", R"({"type":"ping","symbols":5,"symbols":{"x":1}})", ping},
        {"empty snapshot", R"({"type":"snapshot","symbols":[]})", WsMessage{Snapshot{}}},
        {"snapshot", R"({"type":"snapshot","symbols":[)" + row + "," + row + "]}",
         WsMessage{Snapshot{{base_row(), base_row()}}}},
        {"symbols before type", R"({"symbols":[)" + row + R"(],"type":"update"})", update_holding(base_row())},
        {"extra members around", R"({"seq":123,"symbols":[)" + row + R"(],"ts":"2024-01-01","type":"update","x":[[]]})",
         update_holding(base_row())},
        {"afterhours", R"({"type":"afterhours","symbols":[)" + ah_row + "]}", WsMessage{AfterHoursGainers{{ah}}}},
        {"empty afterhours", R"({"type":"afterhours","symbols":[]})", WsMessage{AfterHoursGainers{}}},
        {"escaped key unescapes to type", R"({"\u0074ype":"update","symbols":[]})", WsMessage{Update{}}},
        {"escaped tag value", R"({"type":"upd\u0061te","symbols":[]})", WsMessage{Update{}}},
        {"escaped symbols key", R"({"type":"update","\u0073ymbols":[]})", WsMessage{Update{}}},
        {"escaped type key duplicates type", R"({"type":"update","\u0074ype":"update","symbols":[]})", rejected},
        // Tags.
        {"capitalised tag", R"({"type":"Update","symbols":[]})", rejected},
        {"tag with space", R"({"type":"update ","symbols":[]})", rejected},
        {"tag with underscore", R"({"type":"after_hours","symbols":[]})", rejected},
        {"empty tag", R"({"type":"","symbols":[]})", rejected},
        {"tag as number", R"({"type":1,"symbols":[]})", rejected},
        {"tag as null", R"({"type":null,"symbols":[]})", rejected},
        {"tag as array", R"({"type":["ping"]})", rejected},
        {"missing type", R"({"symbols":[]})", rejected},
        {"empty object", "{}", rejected},
        {"two equal types", R"({"type":"ping","type":"ping"})", rejected},
        {"two different types", R"({"type":"update","symbols":[],"type":"ping"})", rejected},
        {"key Type is not type", R"({"Type":"ping"})", rejected},
        // symbols.
        {"update without symbols", R"({"type":"update"})", rejected},
        {"symbols null", R"({"type":"update","symbols":null})", rejected},
        {"symbols an object", R"({"type":"update","symbols":{}})", rejected},
        {"symbols a string", R"({"type":"snapshot","symbols":"[]"})", rejected},
        {"two symbols", R"({"type":"update","symbols":[],"symbols":[]})", rejected},
        {"two symbols, type last", R"({"symbols":[],"symbols":[],"type":"afterhours"})", rejected},
        // Positional form.
        {"positional ping", R"(["ping"])", ping},
        {"positional ping with more", R"(["ping",[]])", rejected},
        {"positional update", R"(["update",[)" + row + "]]", update_holding(base_row())},
        {"positional snapshot, positional rows",
         R"(["snapshot",[["A",null,1.5,null,10,null,null,null,2,3,15,null,null,4,5]]])", WsMessage{Snapshot{{base_row()}}}},
        {"positional afterhours", R"(["afterhours",[["B",null,2.5,2,25,100,250]]])", WsMessage{AfterHoursGainers{{ah}}}},
        {"positional tag alone", R"(["update"])", rejected},
        {"positional with two row arrays", R"(["update",[],[]])", rejected},
        {"positional empty", "[]", rejected},
        {"positional tag not a string", R"([1,[]])", rejected},
        {"positional unknown tag", R"(["UPDATE",[]])", rejected},
        {"positional rows not an array", R"(["update",{}])", rejected},
        // The top level.
        {"string", R"("ping")", rejected},
        {"number", "1", rejected},
        {"null", "null", rejected},
        {"true", "true", rejected},
        {"empty text", "", rejected},
        {"whitespace only", " \n", rejected},
        {"leading whitespace", " \t\r\n{\"type\":\"ping\"}", ping},
        {"trailing whitespace", "{\"type\":\"ping\"}\n\r  \t", ping},
        {"trailing form feed", "{\"type\":\"ping\"}\f", rejected},
        {"leading form feed", "\f{\"type\":\"ping\"}", rejected},
        {"trailing vertical tab", "{\"type\":\"ping\"}\v", rejected},
        {"trailing no-break space", "{\"type\":\"ping\"}\xC2\xA0", rejected},
        {"byte order mark", "\xEF\xBB\xBF{\"type\":\"ping\"}", rejected},
        {"trailing NUL", std::string("{\"type\":\"ping\"}\0", 16), rejected},
        {"second object", R"({"type":"ping"}{"type":"ping"})", rejected},
        {"second object after a line feed", "{\"type\":\"ping\"}\n{\"type\":\"ping\"}", rejected},
        {"trailing letter", R"({"type":"ping"} x)", rejected},
        {"unclosed object", R"({"type":"ping")", rejected},
        {"trailing comma in object", R"({"type":"ping",})", rejected},
        {"trailing comma in array", R"({"type":"update","symbols":[],})", rejected},
        {"comment", R"({"type":"ping" /* hi */})", rejected},
        {"single quotes", R"({'type':'ping'})", rejected},
        {"unquoted key", R"({type:"ping"})", rejected},
        {"NaN in an ignored member", R"({"type":"ping","x":NaN})", rejected},
        {"bad escape in an ignored member", R"({"type":"ping","x":"\q"})", rejected},
        {"raw control character in a string", "{\"type\":\"ping\",\"x\":\"a\tb\"}", rejected},
        {"invalid UTF-8 in an ignored member", "{\"type\":\"ping\",\"x\":\"\xC3\x28\"}", rejected},
        {"invalid UTF-8 in a name", update_of(row_with("name", "\"\xFF\"")), rejected},
        {"lone surrogate escape", R"({"type":"ping","x":"\ud800"})", rejected},
    };
    // Ignoring a member does not excuse its content: NaN, a bad escape, a raw tab, invalid UTF-8
    // or a lone surrogate under the unused key x fails the whole message. Around the top-level
    // value just the four JSON whitespace characters pass, namely space, tab, line feed and
    // carriage return, so a form feed, a no-break space or a byte order mark is an error.
    for (const Case& c : cases) check(decoder, c);
}

TEST(DecodeWsMessage, WideIntegerLiterals) {
    FeedDecoder decoder;
    // Thirty digits, while the largest unsigned 64-bit integer has twenty, so this literal is
    // valid JSON that no 64-bit integer type can hold.
    const std::string big = "123456789012345678901234567890";
    // Where such a literal is ignored or read as a float it must be accepted; in an integer or
    // text field it fails like any other unfit value. Its presence must not hide real errors
    // elsewhere in the text, nor make malformed spellings of itself acceptable. The last cases
    // place the same digits inside a string or a key next to a genuine wide number, so telling the
    // two apart needs correct tracking of where strings begin and end.
    const Case cases[] = {
        {"30 digits in an ignored member", R"({"type":"ping","seq":)" + big + "}", WsMessage{Ping{}}},
        {"negative 30 digits in an ignored member", R"({"type":"ping","seq":-)" + big + "}", WsMessage{Ping{}}},
        {"30 digits deep in an ignored row member", update_of("{" + members("", R"("x":[{"y":)" + big + "}]") + "}"),
         update_holding(base_row())},
        {"30 digits in a positional ignored slot", R"(["ping",)" + big + "]", rejected},
        {"30 digits in an integer field", update_of(row_with("vpm", big)), rejected},
        {"30 digits in hodc", update_of(row_with("hodc", big)), rejected},
        {"30 digits in a text field", update_of(row_with("sym", big)), rejected},
        // A real number error beside a wide literal still fails.
        {"with 1e400 elsewhere", R"({"type":"ping","seq":)" + big + R"(,"x":1e400})", rejected},
        {"with a leading zero elsewhere", R"({"type":"ping","seq":)" + big + R"(,"x":01})", rejected},
        {"wide literal with a leading zero", R"({"type":"ping","seq":0)" + big + "}", rejected},
        {"wide literal with a plus", R"({"type":"ping","seq":+)" + big + "}", rejected},
        {"wide literal with a bare point", R"({"type":"ping","seq":)" + big + ".}", rejected},
        {"wide literal glued to a letter", R"({"type":"ping","seq":)" + big + "x}", rejected},
        {"wide literal after a minus sign pair", R"({"type":"ping","seq":--)" + big + "}", rejected},
        {"wide literal as the whole text", big, rejected},
        {"wide literal after the value", R"({"type":"ping"} )" + big, rejected},
        // Text that looks like a wide literal is left exactly as it is.
        {"wide digits in a name beside a wide float",
         update_of("{" + members("", R"("name":"\"x\\\" )" + big + R"(","mcap":)" + big) + "}"),
         update_holding(base_row_with([&](SymbolRow& r) {
             // The JSON holds \"x\\\" and a space before the digits, which unescapes to a quote,
             // x, a backslash, a quote and a space. The last quote follows three backslashes, a
             // pair plus one that escapes it, so the string is still open when the digits start.
             r.name = "\"x\\\" " + big;
             r.mcap = float_of(big.c_str());
         }))},
        {"wide digits after an escaped quote in a name beside a wide float",
         update_of("{" + members("", R"("name":"a\")" + big + R"(","mcap":)" + big) + "}"),
         update_holding(base_row_with([&](SymbolRow& r) {
             // Here the digits touch the escaped quote. Taking that quote for the end of the
             // string would make them look like a number.
             r.name = "a\"" + big;
             r.mcap = float_of(big.c_str());
         }))},
        {"wide digits in a key beside a wide float", update_of("{" + members("", "\"" + big + R"(":1,"gap":)" + big) + "}"),
         update_holding(base_row_with([&](SymbolRow& r) { r.gap = float_of(big.c_str()); }))},
    };
    for (const Case& c : cases) check(decoder, c);
}

TEST(DecodeWsMessage, NegativeZero) {
    FeedDecoder decoder;
    struct ZeroCase {
        std::string literal;
        bool negative;
    };
    // -0 has neither point nor exponent, so it is read as the integer 0 and loses its sign even in
    // a float field. -0.0 and -0e0 are floating-point literals and keep it.
    const ZeroCase cases[] = {{"-0", false}, {"0", false}, {"-0.0", true}, {"-0e0", true}, {"0.0", false}};
    for (const ZeroCase& c : cases) {
        const Result<WsMessage> result = decode_ws_message(decoder, update_of(row_with("last", c.literal)));
        // This stands in the test body itself, so a failure ends the test and the remaining
        // literals are not tried.
        ASSERT_TRUE(result.ok()) << c.literal;
        const double last = std::get<Update>(*result).symbols.at(0).last;
        EXPECT_EQ(last, 0.0) << c.literal;
        // The sign needs its own check, because -0.0 == 0.0 holds and the comparison above passes
        // for both.
        EXPECT_EQ(std::signbit(last), c.negative) << c.literal;
    }
}

TEST(DecodeWsMessage, OneBadRowAmongHundredFailsTheMessage) {
    FeedDecoder decoder;
    std::string good;
    std::vector<SymbolRow> rows;
    // sym and vol differ from row to row, so comparing the lists also reveals rows that were
    // dropped, repeated or put in the wrong order.
    for (int i = 0; i < 100; ++i) {
        SymbolRow row = base_row();
        row.sym = "S" + std::to_string(i);
        row.vol = i;
        rows.push_back(row);
    }
    // Builds the same message each time with the row at index bad replaced. Passing -1 matches no
    // index and gives the message with all rows good.
    const auto text_with_bad_row = [&](int bad) {
        std::string text = R"({"type":"update","symbols":[)";
        for (int i = 0; i < 100; ++i) {
            if (i > 0) text += ',';
            SymbolRow row = rows[i];
            std::string encoded;
            encode_symbol_row(row, encoded);
            // The replacement is a complete, well-formed row whose one defect is a string where
            // vol needs an integer, so the JSON as a whole stays valid and the failure has to come
            // from the field rules.
            if (i == bad) encoded = row_with("vol", R"("7")");
            text += encoded;
        }
        return text + "]}";
    };
    // The unspoiled message is decoded first. Without that, the rejections below could come from a
    // mistake in how the text is built.
    const Result<WsMessage> all_good = decode_ws_message(decoder, text_with_bad_row(-1));
    ASSERT_TRUE(all_good.ok()) << all_good.error().text;
    EXPECT_EQ(*all_good, WsMessage{Update{rows}});
    // Covers the first and last row and two between them. A bad last row is the telling one: 99
    // rows have been decoded by then and must not be handed out as a partial success.
    for (int bad : {0, 9, 50, 99}) {
        EXPECT_FALSE(decode_ws_message(decoder, text_with_bad_row(bad)).ok()) << "bad row " << bad;
    }
}

// 127 levels of arrays and objects are accepted, a 128th is not, wherever it
// is and whatever sits at the bottom.
TEST(DecodeWsMessage, NestingLimit) {
    FeedDecoder decoder;
    // Three levels are open at the end of this prefix: the message object, the symbols array and
    // the row object. The text is left unfinished, and the shapes that use it close it with }]}.
    const std::string row_prefix = R"({"type":"update","symbols":[{)" + members() + R"(,"x":)";
    struct Shape {
        std::string label;
        std::function<std::string(int)> text_with_levels;  // the text's deepest level
    };
    // Each shape subtracts the levels its own frame uses, so that the total equals levels. A ping
    // member sits inside one object, hence levels - 1. In "second ignored member" the message
    // object, the array b and the innermost [] make three, so 127 asks for 124 wrappers. Scalars
    // at the bottom add no level. A change to a frame must change its subtraction too, or the
    // limit is tested one off.
    const Shape shapes[] = {
        {"ignored ping member, empty arrays",
         [](int levels) { return R"({"type":"ping","x":)" + nested_arrays(levels - 1, "") + "}"; }},
        {"ignored ping member, scalar in arrays",
         [](int levels) { return R"({"type":"ping","x":)" + nested_arrays(levels - 1, "1") + "}"; }},
        {"ignored ping member, empty object in objects",
         [](int levels) { return R"({"type":"ping","x":)" + nested_objects(levels - 1, "") + "}"; }},
        {"ignored ping member, string in objects",
         [](int levels) { return R"({"type":"ping","x":)" + nested_objects(levels - 1, R"("s")") + "}"; }},
        {"ignored ping symbols, empty arrays",
         [](int levels) { return R"({"type":"ping","symbols":)" + nested_arrays(levels - 1, "") + "}"; }},
        {"ignored ping symbols, null in arrays",
         [](int levels) { return R"({"type":"ping","symbols":)" + nested_arrays(levels - 1, "null") + "}"; }},
        {"second ignored member",
         [](int levels) { return R"({"type":"ping","a":1,"b":[)" + nested_arrays(levels - 3, "[]") + "]}"; }},
        {"ignored row member, empty arrays", [&](int levels) { return row_prefix + nested_arrays(levels - 3, "") + "}]}"; }},
        {"ignored row member, scalar in objects",
         [&](int levels) { return row_prefix + nested_objects(levels - 3, "true") + "}]}"; }},
        {"positional message, ignored row member",
         [&](int levels) { return R"(["update",[{)" + members() + R"(,"x":)" + nested_arrays(levels - 3, "0") + "}]]"; }},
    };
    // The pair 127 and 128 pins the limit exactly, and 129 shows that rejection continues past it.
    for (const Shape& shape : shapes) {
        EXPECT_TRUE(decode_ws_message(decoder, shape.text_with_levels(127)).ok()) << shape.label << " at 127 levels";
        EXPECT_FALSE(decode_ws_message(decoder, shape.text_with_levels(128)).ok()) << shape.label << " at 128 levels";
        EXPECT_FALSE(decode_ws_message(decoder, shape.text_with_levels(129)).ok()) << shape.label << " at 129 levels";
    }
    // Far beyond any limit: rejected without exhausting the stack.
    EXPECT_FALSE(decode_ws_message(decoder, R"({"type":"ping","x":)" + nested_arrays(100000, "") + "}").ok());
    // The same depth without any closing brackets. The text is invalid anyway, but a parser that
    // recursed on each bracket would go 100000 calls deep before reaching the end and finding out.
    EXPECT_FALSE(decode_ws_message(decoder, std::string(100000, '[')).ok());
}

TEST(DecodeWsMessage, RoundTripsThroughTheEncoder) {
    FeedDecoder decoder;
    // A row of values that are easily lost in text. 5e-324 is the smallest positive double and
    // 1.7976931348623157e308 the largest finite one; 0.1 + 0.2 needs 17 significant digits to come
    // back unchanged; 1e21 is above the unsigned 64-bit range, so it must survive even if written
    // as plain digits. The integer fields sit at the ends of their types.
    SymbolRow odd = base_row();
    // Needs escaping for the quotes, the backslash and the control character, and carries a
    // non-ASCII letter as well. The space after \x01 ends that C++ escape, which otherwise takes
    // in as many hex digits as follow.
    odd.sym = "BRK.B \"quoted\" \\ \x01 Zürich";
    // An empty name is present, unlike the absent name of the base row, and the round trip has to
    // keep the two apart.
    odd.name = "";
    odd.last = 5e-324;
    odd.chg = -0.0;
    odd.vol = INT64_MIN;
    odd.rvol = 1.7976931348623157e308;
    odd.float_ = INT64_MAX;
    odd.gap = 0.1 + 0.2;
    odd.hodc = UINT32_MAX;
    odd.mcap = 1e21;
    odd.sector = "Health Care";
    const WsMessage messages[] = {
        Ping{},
        Snapshot{},
        Snapshot{{base_row(), odd}},
        Update{{odd, odd}},
        AfterHoursGainers{{AhRow{.sym = "X", .name = "Ex", .last = 1e-7, .prev = 3, .chg = -99.5, .vol = 0, .dvol = 0}}},
    };
    // Two comparisons per message: the decoded value against the original, then its encoding
    // against the first text. The second catches differences that equality of values cannot see.
    for (const WsMessage& message : messages) {
        const std::string text = encode_ws_message(message);
        const Result<WsMessage> decoded = decode_ws_message(decoder, text);
        ASSERT_TRUE(decoded.ok()) << decoded.error().text << "\n  text: " << text;
        EXPECT_EQ(*decoded, message);
        EXPECT_EQ(encode_ws_message(*decoded), text);  // also tells -0.0 from 0.0
    }
}

// A message large enough to grow the parser beyond what it keeps, then small
// ones: each decodes on its own.
TEST(DecodeWsMessage, LargeMessageThenSmallOnes) {
    FeedDecoder decoder;
    Snapshot large;
    for (int i = 0; i < 20000; ++i) {
        SymbolRow row = base_row();
        row.sym = "SYM" + std::to_string(i);
        // The names alone give 20000 * 160 = 3,200,000 bytes; the other members need to add about
        // 50 bytes per row to pass the size required below.
        row.name = std::string(160, 'n');
        large.symbols.push_back(row);
    }
    const std::string text = encode_ws_message(large);
    // Guards the premise of the test. If the encoding became shorter, the decodes below would
    // still succeed but might no longer force the growth they are meant to cause.
    ASSERT_GT(text.size(), 4u * 1024 * 1024);
    // The second round sends the large message again after a small one, so growing is exercised
    // both from a new decoder and from one that has already been through a large and a small
    // message.
    for (int round = 0; round < 2; ++round) {
        const Result<WsMessage> decoded = decode_ws_message(decoder, text);
        ASSERT_TRUE(decoded.ok()) << decoded.error().text;
        EXPECT_EQ(std::get<Snapshot>(*decoded).symbols.size(), large.symbols.size());
        // The small message is compared in full, so rows or strings left over from the 20000
        // before it would show.
        check(decoder, {"small after large", update_of("{" + members() + "}"), update_holding(base_row())});
    }
}

}  // namespace
}  // namespace vornel
