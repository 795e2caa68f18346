// The decoder against the reference decoder (tests/feed/oracle_decode.*, the DOM-based
// decoder it replaced): over the fuzz corpus, mutations of it and generated texts, every
// text is accepted by both with the same message, or rejected by both. Both entry points
// are held to it: the message form and the form whose snapshot rows go into a table.
//
// The number of generated texts is VORNEL_DIFFERENTIAL_TEXTS (default 100,000 here; the
// long run sets a few million).
#include <sys/mman.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "feed/decode.hpp"
#include "feed/oracle_decode.hpp"
#include "feed_server/encode.hpp"

namespace vornel {
namespace {

// ---- holding one text to the reference ------------------------------------------

// Why the decoders disagree about `text`, or empty when they agree.
struct Judge {
    // Both decoders live as long as the judge and serve every text it is given, so state left
    // behind by one text, accepted or rejected, would show up as a disagreement on a later one.
    oracle::FeedDecoder reference;
    FeedDecoder decoder;

    // Acceptance is compared first, for the message form and then the table form, and contents
    // only once all three results are known to hold a message. The returned string is meant for a
    // test's failure output; an empty one means agreement.
    std::string disagreement(std::string_view text) {
        const Result<WsMessage> expected = oracle::decode_ws_message(reference, text);
        const Result<WsMessage> message = decode_ws_message(decoder, text);
        if (expected.ok() != message.ok()) {
            return expected.ok() ? "the reference accepts, the decoder rejects (" + message.error().text + ")"
                                 : "the reference rejects (" + expected.error().text + "), the decoder accepts";
        }
        const Result<FeedMessage> feed = decode_feed_message(decoder, text);
        if (feed.ok() != expected.ok()) return "the table form differs in accepting";
        // Two rejections agree whatever their error texts say, and the dereferences below need
        // results that hold a message.
        if (!expected.ok()) return {};
        // The encoding tells apart what == does not (a zero's sign).
        if (!(*message == *expected) || encode_ws_message(*message) != encode_ws_message(*expected))
            return "different messages: " + encode_ws_message(*message) + " against " + encode_ws_message(*expected);
        return feed_disagreement(*feed, *expected);
    }

    // The table form is compared by what it holds, since a snapshot arrives there as a RowTable
    // and not as a list of rows. Every other kind is turned back into a WsMessage and compared
    // with ==.
    static std::string feed_disagreement(const FeedMessage& feed, const WsMessage& expected) {
        if (const auto* table = std::get_if<SnapshotTable>(&feed)) {
            const auto* snapshot = std::get_if<Snapshot>(&expected);
            if (!snapshot) return "the table form gives a snapshot where the reference does not";
            RowTable rows;
            // The expected table is filled from the reference's row list, so the comparison is
            // between two tables and what a RowTable does with a repeated symbol has already been
            // applied to the reference's rows.
            rows.store_all(snapshot->symbols);
            return table->rows == rows ? std::string{} : "the snapshot's table holds other rows";
        }
        // The visitor must return a WsMessage for every alternative, or it would not compile. A
        // SnapshotTable has already returned above, so the Ping branch is there for the types
        // alone and never decides a result.
        const WsMessage other = std::visit(
            [](const auto& m) -> WsMessage {
                if constexpr (std::is_same_v<std::decay_t<decltype(m)>, SnapshotTable>) return Ping{};
                else return m;
            },
            feed);
        return other == expected ? std::string{} : "the table form gives another message";
    }
};

// ---- generated texts ------------------------------------------------------------------

// Texts near the edges of what is accepted: the message forms, rows of both kinds and
// shapes, numbers, strings and literals at the limits of their rules, whitespace,
// nesting around the limit, and now and then a few bytes changed.
class TextMaker {
public:
    // All choices come from this one generator, so a seed gives the same run of texts with the
    // same standard library. Text number i can be had again only by making the ones before it, and
    // one more or one fewer draw anywhere changes everything after it.
    explicit TextMaker(std::uint64_t seed) : random_(seed) {}

    // Each call builds one text by appending to out_. The byte changes come last, so they can hit
    // any part of the text, including the byte order mark and the trailing bytes.
    std::string text() {
        out_.clear();
        if (chance(0.01)) out_ += "\xEF\xBB\xBF";  // a byte order mark, which JSON texts do not start with
        space();
        if (chance(0.85)) object_message();
        else positional_message();
        space();
        if (chance(0.03)) out_ += pick({"x", "{}", "]", "}", "0", "\"", " {\"type\":\"ping\"}"});
        if (chance(0.3)) mutate();
        return out_;
    }

private:
    bool chance(double p) { return std::uniform_real_distribution<double>(0.0, 1.0)(random_) < p; }
    // A random index from 0 to n - 1. n must be at least 1: with 0, n - 1 would wrap around to the
    // largest std::size_t.
    std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }
    template <class T>
    T pick(std::initializer_list<T> items) {
        return *(items.begin() + below(items.size()));
    }
    // Lists of string literals take this overload. The views point at the literals themselves, so
    // they stay valid after the braced list is gone, which lets tag() hand one back to its caller.
    std::string_view pick(std::initializer_list<const char*> items) { return *(items.begin() + below(items.size())); }

    void space() {
        if (!chance(0.15)) return;
        const std::size_t n = 1 + below(3);
        for (std::size_t i = 0; i < n; ++i) out_ += pick({" ", "\t", "\n", "\r"});
        // Reached only when some whitespace was written, so about 0.15 * 0.02 = 0.3% of the calls
        // put in one of these, and most texts are not spoiled by it.
        if (chance(0.02)) out_ += pick({"\f", "\v", "\xC2\xA0"});  // not JSON whitespace
    }

    void key(std::string_view name) {
        out_ += '"';
        if (chance(0.03) && !name.empty()) {
            // The same key written with an escape.
            out_ += "\\u00";
            static constexpr char hex[] = "0123456789abcdef";
            out_ += hex[static_cast<unsigned char>(name[0]) >> 4];
            out_ += hex[static_cast<unsigned char>(name[0]) & 15];
            out_ += name.substr(1);
        } else {
            out_ += name;
        }
        out_ += '"';
        space();
        out_ += ':';
        space();
    }

    void comma() {
        space();
        out_ += ',';
        space();
    }

    std::string_view tag() {
        if (chance(0.9)) return pick({"snapshot", "update", "afterhours", "ping"});
        return pick({"Update", "ping ", "snap_shot", "", "\\u0070ing", "upd\\u0061te", "\\ud800"});
    }

    void object_message() {
        const std::string_view kind = tag();
        // The numbers stand for members still to be written. Either known member may be missing or
        // come twice, and the shuffle can put "symbols" ahead of "type", so a decoder meets rows
        // before it knows their kind.
        std::vector<int> members;  // 0 type, 1 symbols, 2 something else
        if (!chance(0.03)) members.push_back(0);
        if (!chance(0.05)) members.push_back(1);
        if (chance(0.05)) members.push_back(0);
        if (chance(0.05)) members.push_back(1);
        for (std::size_t n = below(3); n > 0; --n) members.push_back(2);
        std::shuffle(members.begin(), members.end(), random_);
        out_ += '{';
        space();
        // The shape of the rows follows the kind drawn at the start, even when the "type" written
        // below is another one, so now and then rows of one shape appear under the tag of the
        // other.
        const bool ah = kind == "afterhours";
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (i > 0) comma();
            switch (members[i]) {
                case 0:
                    key("type");
                    if (chance(0.03)) any_value(2);
                    else quoted(chance(0.97) ? kind : tag());
                    break;
                case 1:
                    key("symbols");
                    // Levels count the open arrays and objects from the message itself, which is
                    // level 1. The symbols array is then level 2, a row 3 and a field's value 4,
                    // and any_value and deep_nesting use the count to aim at the nesting limit.
                    symbols(ah, 2);
                    break;
                default: key(pick({"ts", "seq", "x", "Type", "symbol", "symbols ", ""})); any_value(2);
            }
        }
        // A comma before the closing brace, as in {"type":"ping",}, which JSON does not allow.
        if (chance(0.02)) out_ += ',';
        space();
        out_ += '}';
    }

    void positional_message() {
        const std::string_view kind = tag();
        out_ += '[';
        space();
        if (!chance(0.03)) {
            quoted(kind);
            // A ping normally stands alone as ["ping"]; one in ten gets a symbols element all the
            // same.
            if (kind != "ping" || chance(0.1)) {
                comma();
                symbols(kind == "afterhours", 2);
            }
            if (chance(0.04)) {
                comma();
                any_value(2);
            }
        }
        space();
        out_ += ']';
    }

    void quoted(std::string_view text) {
        out_ += '"';
        out_ += text;
        out_ += '"';
    }

    void symbols(bool ah, int level) {
        if (chance(0.03)) {
            any_value(level);
            return;
        }
        out_ += '[';
        space();
        const std::size_t rows = below(4);
        for (std::size_t i = 0; i < rows; ++i) {
            if (i > 0) comma();
            row(ah, level + 1);
        }
        space();
        out_ += ']';
    }

    void row(bool ah, int level) {
        static const std::vector<std::string_view> symbol_fields = {"sym",  "name",  "last",   "chg", "vol",
                                                                    "rvol", "float", "gap",    "hod", "hodc",
                                                                    "dvol", "mcap",  "sector", "tc",  "vpm"};
        static const std::vector<std::string_view> ah_fields = {"sym", "name", "last", "prev", "chg", "vol", "dvol"};
        const std::vector<std::string_view>& fields = ah ? ah_fields : symbol_fields;
        if (chance(0.03)) {
            any_value(level);
            return;
        }
        if (chance(0.2)) {
            // Positional: all values in order, now and then one too many or too few.
            std::size_t count = fields.size();
            // One more, the same or one fewer: 15 fields become 16, 15 or 14. The 1 is added
            // before the draw is taken off, so the unsigned count cannot drop below zero.
            if (chance(0.1)) count = count + 1 - below(3);
            out_ += '[';
            for (std::size_t i = 0; i < count; ++i) {
                if (i > 0) comma();
                // An element past the last field has no name of its own; "x" is not one of the
                // text fields, so field_value normally writes a number for it.
                field_value(i < fields.size() ? fields[i] : "x", level + 1);
            }
            out_ += ']';
            return;
        }
        std::vector<std::string_view> keys;
        for (std::string_view field : fields) {
            // Each field is dropped on its own with a chance of 7%. With 15 fields about a third
            // of the rows keep them all (0.93 to the 15th is about 0.34), so both complete and
            // incomplete rows are common.
            if (chance(0.93)) keys.push_back(field);
        }
        if (chance(0.05)) keys.push_back(fields[below(fields.size())]);  // a duplicate
        // Names no row declares, most of them close to a real one: "Sym" differs from "sym" in
        // case alone and "symb" has it as a prefix, so a key match that is too loose would show.
        for (std::size_t n = chance(0.2) ? 1 + below(2) : 0; n > 0; --n)
            keys.push_back(pick({"extra", "Sym", "symb", "note", "floats"}));
        // Half of the rows keep the listed order and half are shuffled, so a decoder that expects
        // the usual order is also held to its path for keys out of order.
        if (chance(0.5)) std::shuffle(keys.begin(), keys.end(), random_);
        out_ += '{';
        space();
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (i > 0) comma();
            key(keys[i]);
            field_value(keys[i], level + 1);
        }
        space();
        out_ += '}';
    }

    // The name only picks between a string and a number. Before that, 5% of the values are of any
    // kind and 5% of the rest are null, so wrong types and nulls turn up in every field.
    void field_value(std::string_view field, int level) {
        const bool text = field == "sym" || field == "name" || field == "sector";
        if (chance(0.05)) {
            any_value(level);
            return;
        }
        if (chance(0.05)) {
            out_ += "null";
            return;
        }
        if (text) string_value();
        else number();
    }

    void string_value() {
        if (chance(0.8)) {
            quoted(pick({"AAPL", "A", "", "Tech", "Blue Ridge Holdings Inc.", "\xC3\xA9t\xC3\xA9", "\xE2\x82\xAC"}));
            return;
        }
        // Unlike the list above, these carry their own quotes. They cover each short escape,
        // surrogates paired, alone and in the wrong order, broken escapes, bytes that are not
        // valid UTF-8, and raw control characters.
        out_ += pick({"\"a\\\"b\"",
                      "\"\\\\\"",
                      "\"\\/\"",
                      "\"\\n\\t\\r\\b\\f\"",
                      "\"\\u0041\"",
                      "\"\\ud83d\\ude00\"",
                      "\"\\ud83d\"",
                      "\"\\ude00\"",
                      "\"\\ud83d\\u0041\"",
                      "\"\\x\"",
                      "\"\\u12\"",
                      "\"\\u12G4\"",
                      "\"tab\there\"",
                      "\"\xFF\"",
                      "\"\xC3\"",
                      "\"\xED\xA0\x80\"",
                      "\"\\u0000\"",
                      "\"\\uFFFF\"",
                      "\"\x7F\"",
                      "\"a\nb\""});
    }

    // Over all calls about 50% are plain numbers, 20% come from figure(), 3% from wide_integer()
    // and 27% from the list of edge cases. Malformed ones are kept few because a single one can
    // get the whole text rejected.
    void number() {
        if (chance(0.5)) {
            out_ += pick({"0", "1", "2", "15", "1500", "-7", "1.5", "12.34", "-0.25", "3e2", "2.5E-3"});
            return;
        }
        if (chance(0.4)) {
            figure();
            return;
        }
        if (chance(0.1)) {
            wide_integer();
            return;
        }
        out_ += pick({"-0",
                      "-0.0",
                      "0.0",
                      "1500.0",
                      "1.5e3",
                      "1e400",
                      "-1e400",
                      "1e-400",
                      "0e99999999999999999999",
                      "1e-99999999999999999999",
                      "9223372036854775807",
                      "9223372036854775808",
                      "-9223372036854775808",
                      "-9223372036854775809",
                      "18446744073709551615",
                      "18446744073709551616",
                      "10000000000000000000",
                      "99999999999999999999",
                      "4294967295",
                      "4294967296",
                      "-1",
                      "123456789012345678901234567890",
                      "-123456789012345678901234567890",
                      "0.1234567890123456789012345",
                      "2.2250738585072011e-308",
                      "4.9406564584124654e-324",
                      "1.7976931348623157e308",
                      "1.7976931348623159e308",
                      "01",
                      "-01",
                      "00",
                      "-",
                      "1.",
                      ".5",
                      "1e",
                      "1e+",
                      "+1",
                      "0x10",
                      "1E5",
                      "1e-5",
                      "NaN",
                      "Infinity",
                      "-Infinity",
                      "1_000",
                      "12a",
                      "\"12\"",
                      "true"});
    }

    // A figure as services write them: a price or a ratio in its shortest form or
    // with 17 significant digits, an integer of 1 to 20 digits, now and then with an
    // exponent, a sign, or as a fraction of many places.
    void figure() {
        const std::size_t kind = below(5);
        if (kind == 0) {
            const std::size_t digits = 1 + below(20);
            if (chance(0.3)) out_ += '-';
            // The first digit is 1 to 9, so the integer never has a leading zero, which JSON
            // forbids.
            out_ += static_cast<char>('1' + below(9));
            for (std::size_t i = 1; i < digits; ++i) out_ += static_cast<char>('0' + below(10));
            return;
        }
        // The exponent is drawn evenly, not the value, so sizes from 1e-12 to 1e22 are all common.
        // Drawn evenly by value, nearly every number would lie close to the upper end.
        const double magnitude = std::pow(10.0, std::uniform_real_distribution<double>(-12.0, 22.0)(random_));
        double value = std::uniform_real_distribution<double>(0.0, 1.0)(random_) * magnitude;
        if (chance(0.3)) value = -value;
        char text[64];
        switch (kind) {
            // Rounding can leave a negative zero: -0.001 becomes -0.1, then -0, and to_chars
            // writes "-0". That is a value whose sign == does not see, and the judge's comparison
            // of encodings does.
            case 1: value = std::round(value * 100.0) / 100.0; [[fallthrough]];  // cents, as a double holds them
            case 2: out_.append(text, std::to_chars(text, text + sizeof text, value).ptr); return;
            case 3: std::snprintf(text, sizeof text, "%.17g", value); break;
            // A precision of 0 to 17 after the point, so 1 to 18 significant digits, always with
            // an exponent.
            default: std::snprintf(text, sizeof text, "%.*e", static_cast<int>(below(18)), value); break;
        }
        out_ += text;
    }

    // Integers beyond 64 bits, near the largest finite double among them.
    void wide_integer() {
        if (chance(0.3)) out_ += '-';
        if (chance(0.5)) {
            out_ += '1';
            // 19 to 48 more digits, so 20 to 49 in all, far below the largest finite double.
            for (std::size_t n = 19 + below(30); n > 0; --n) out_ += static_cast<char>('0' + below(10));
            return;
        }
        // 2^1024 - 2^970, the least integer that rounds to infinity, starts with these digits.
        std::string digits = "17976931348623158079372897140530341507993413271003782693617377898044496829276475";
        // The first 14 digits stay as they are, so the changed digit makes the number slightly
        // smaller or larger and moves it to one side or the other of the rounding limit.
        const std::size_t at = 14 + below(digits.size() - 14);
        digits[at] = static_cast<char>('0' + below(10));
        // The limit itself has 309 digits. The text gets 308, 309 or 310: one digit fewer is about
        // a tenth of the limit and finite, one more is about ten times it and overflows, and at
        // 309 the leading digits decide.
        digits.resize(309 + below(3) - 1, '0');
        if (chance(0.3)) digits.back() = static_cast<char>('0' + below(10));
        out_ += digits;
    }

    // The recursion dies out by itself: three kinds in ten open an array or object, with one child
    // on average. Half of the kinds fall through to a number, as do some containers near the
    // nesting limit.
    void any_value(int level) {
        const std::size_t kind = below(10);
        // About one value in 200 goes this way. Below level 120 there is always room for several
        // levels before the limit, so the nesting is built up and not merely topped off.
        if (level < 120 && kind == 0 && chance(0.05)) {
            deep_nesting(level);
            return;
        }
        switch (kind) {
            case 0:
            case 1: {
                // At the limit half of the containers are still written, so texts one level too
                // deep occur as well as texts that just fit.
                if (level >= 127 && !chance(0.5)) break;
                out_ += '[';
                for (std::size_t n = below(3), i = 0; i < n; ++i) {
                    if (i > 0) comma();
                    any_value(level + 1);
                }
                out_ += ']';
                return;
            }
            case 2: {
                if (level >= 127 && !chance(0.5)) break;
                out_ += '{';
                for (std::size_t n = below(3), i = 0; i < n; ++i) {
                    if (i > 0) comma();
                    key(pick({"a", "b", "sym", "type", ""}));
                    any_value(level + 1);
                }
                out_ += '}';
                return;
            }
            case 3: string_value(); return;
            case 4: out_ += pick({"true", "false", "null", "nul", "tru", "nulll", "truex", "False", "fals"}); return;
            default: break;
        }
        number();
    }

    // Arrays and objects nested to around the limit of 127 levels.
    void deep_nesting(int level) {
        // The depth of the innermost container, 125 to 129. A value that starts at level 4 with a
        // total of 127 opens 127 - 4 + 1 = 124 containers, the last of them at level 127.
        const int total = 125 + static_cast<int>(below(5));
        const int levels = std::max(1, total - level + 1);
        std::string closing;
        for (int i = 0; i < levels; ++i) {
            if (chance(0.5)) {
                out_ += '[';
                closing += ']';
            } else {
                out_ += "{\"k\":";
                closing += '}';
            }
        }
        // An innermost array may stay empty, but {"k":} is not JSON, so an innermost object gets
        // null when no 1 is written.
        if (chance(0.5)) out_ += '1';
        else if (!closing.empty() && closing.back() == '}') out_ += "null";
        // The closing characters were collected from the outside in, so they are appended in
        // reverse, the innermost first.
        out_.append(closing.rbegin(), closing.rend());
    }

    void mutate() {
        static constexpr std::string_view bytes = "{}[]:,\"\\ 0123456789.-+eEnulltrfasx\t\n";
        // Each round checks again that something is left, because an erasure may have taken the
        // last byte and below() cannot take a size of 0.
        for (std::size_t n = 1 + below(3); n > 0 && !out_.empty(); --n) {
            const std::size_t at = below(out_.size());
            switch (below(3)) {
                case 0: out_.erase(at, 1); break;
                case 1: out_.insert(at, 1, bytes[below(bytes.size())]); break;
                default: out_[at] = bytes[below(bytes.size())];
            }
        }
    }

    std::mt19937_64 random_;
    std::string out_;
};

std::size_t generated_count() {
    // A value that does not start with a number reads as 0. The test then generates nothing and
    // fails its checks on the accepted count, since 0 is not more than 0.
    if (const char* count = std::getenv("VORNEL_DIFFERENTIAL_TEXTS")) return std::strtoull(count, nullptr, 10);
    return 100'000;
}

// Found from the path this source had when it was compiled, so the source tree must still be there
// when the test runs.
std::filesystem::path corpus_dir() { return std::filesystem::path(__FILE__).parent_path() / "../fuzz/corpus/decode"; }

// ---- the tests ---------------------------------------------------------------------------

TEST(DecodeDifferential, EveryCorpusTextAndItsMutationsAsTheReference) {
    Judge judge;
    std::mt19937_64 random(27);
    std::size_t texts = 0, accepted = 0;
    // The directory is read in no fixed order, so although the seed is fixed, which changes fall
    // on which file may differ from one machine to another.
    for (const auto& entry : std::filesystem::directory_iterator(corpus_dir())) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<std::string> variants = {text};
        // Each cut short, and a few with one byte changed.
        if (!text.empty()) variants.push_back(text.substr(0, text.size() - 1));
        for (int i = 0; i < 8 && !text.empty(); ++i) {
            std::string changed = text;
            // The literal has 15 characters, so index 15 picks its terminating zero and a NUL byte
            // is among the replacements. The byte drawn may equal the one it replaces, which
            // leaves the text as it was.
            changed[std::uniform_int_distribution<std::size_t>(0, text.size() - 1)(random)] =
                "{}[]:,\"\\ 0-.e9n"[std::uniform_int_distribution<int>(0, 15)(random)];
            variants.push_back(std::move(changed));
        }
        for (const std::string& variant : variants) {
            const std::string why = judge.disagreement(variant);
            ASSERT_TRUE(why.empty()) << why << "\n  from " << entry.path() << "\n  text: " << variant;
            ++texts;
            // The variant was just found to be judged alike by both decoders, so asking the
            // reference alone gives the count for both.
            accepted += oracle::decode_ws_message(judge.reference, variant).ok();
        }
    }
    // A file that is not empty gives 10 variants: itself, one cut short and eight changed. Passing
    // 1000 therefore takes more than 100 files, and an empty or nearly empty corpus cannot pass
    // unnoticed.
    ASSERT_GT(texts, 1000u) << "the corpus was not found at " << corpus_dir();
    std::printf("corpus: %zu texts, %zu accepted by both\n", texts, accepted);
}

TEST(DecodeDifferential, GeneratedTextsAsTheReference) {
    Judge judge;
    TextMaker maker(2027);
    const std::size_t count = generated_count();
    std::size_t accepted = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string text = maker.text();
        const std::string why = judge.disagreement(text);
        ASSERT_TRUE(why.empty()) << why << "\n  text " << i << ": " << text;
        accepted += oracle::decode_ws_message(judge.reference, text).ok();
    }
    // Both kinds must be common, or the texts test little.
    EXPECT_GT(accepted, count / 10);
    EXPECT_LT(accepted, count - count / 10);
    std::printf("generated: %zu texts, %zu accepted by both\n", count, accepted);
}

// A text decoded where it was received, in memory mapped for it, with the pages read
// past given back while its rows are decoded.
class MappedText {
public:
    // `offset` bytes into the mapping, so the text need not start a page.
    MappedText(const std::string& text, std::size_t offset) : size_(offset + text.size() + kTextPadding) {
        // Anonymous memory starts out as zeros, so the kTextPadding bytes after the text are
        // readable and zero.
        void* at = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (at == MAP_FAILED) throw std::bad_alloc();
        data_ = static_cast<char*>(at);
        std::memcpy(data_ + offset, text.data(), text.size());
        offset_ = offset;
        text_size_ = text.size();
    }
    // Unmaps from the start of the mapping, not from the text. The object owns the mapping, hence
    // no copies: a second owner would unmap the same range again.
    ~MappedText() { ::munmap(data_, size_); }
    MappedText(const MappedText&) = delete;
    MappedText& operator=(const MappedText&) = delete;
    // The third value counts from the text's first byte to the end of the mapping, so it is the
    // text's size plus kTextPadding whatever the offset. The result points into the mapping and
    // must not outlive this object.
    ReceivedText received() const { return ReceivedText{data_ + offset_, text_size_, size_ - offset_, true}; }

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t offset_ = 0;
    std::size_t text_size_ = 0;
};

// Every symbol is different, so a table built from the rows keeps all of them. chg is absent in
// every third row and sector in every second, so absent and present values alternate through the
// whole text.
std::vector<SymbolRow> many_rows(std::size_t count) {
    std::vector<SymbolRow> rows;
    for (std::size_t i = 0; i < count; ++i) {
        SymbolRow row;
        row.sym = "S" + std::to_string(i);
        row.name = "Company number " + std::to_string(i) + " Holdings";
        row.last = 1.25 + static_cast<double>(i);
        row.chg = (i % 3 == 0) ? std::optional<double>() : -0.5;
        row.vol = static_cast<std::int64_t>(i) * 1000;
        row.hod = 2.5;
        row.hodc = static_cast<std::uint32_t>(i % 40);
        row.dvol = 1e6;
        row.sector = i % 2 ? std::optional<std::string>("Energy") : std::nullopt;
        row.tc = 7;
        row.vpm = 9;
        rows.push_back(std::move(row));
    }
    return rows;
}

TEST(DecodeDifferential, LargeTextsDecodedInPlaceWhileTheirPagesGoBack) {
    const std::vector<SymbolRow> rows = many_rows(20'000);  // about 3 MB of text
    const std::string snapshot = encode_ws_message(Snapshot{rows});
    ASSERT_GT(snapshot.size(), 2u << 20);
    RowTable expected;
    expected.store_all(rows);

    struct Case {
        const char* label;
        std::string text;
        bool accepted;
    };
    std::string tag_last = snapshot;  // "symbols" first: the rows are read in a second pass
    // Relies on the encoder writing the type first and without spaces, as the prefix is cut by
    // length and not looked for. The result reads {"symbols":[...],"type":"snapshot"}, the second
    // insert going just before the closing brace.
    tag_last.replace(0, std::string_view(R"({"type":"snapshot",)").size(), "{");
    tag_last.insert(tag_last.size() - 1, R"(,"type":"snapshot")");
    std::string bad_last_row = snapshot;
    // "vpm": is 6 characters long, so the first quote goes right before the value and the search
    // for its end starts at 7, past that quote: "vpm":9 becomes "vpm":"9". The error lies in the
    // last of 20,000 rows, so it is met after all the others have been read.
    bad_last_row.insert(bad_last_row.rfind("\"vpm\":") + 6, "\"");
    bad_last_row.insert(bad_last_row.find_first_of(",}", bad_last_row.rfind("\"vpm\":") + 7), "\"");
    const std::vector<Case> cases = {
        {"type first", snapshot, true},
        {"symbols first", tag_last, true},
        {"the last row's vpm a string", bad_last_row, false},
        {"a second object after it", snapshot + "{}", false},
    };
    Judge judge;
    for (const Case& c : cases) {
        // Checks the case itself against the reference first, so an edit above that no longer fits
        // the encoder's output fails here and is not blamed on the decoder.
        ASSERT_EQ(oracle::decode_ws_message(judge.reference, c.text).ok(), c.accepted) << c.label;
        for (const std::size_t offset : {std::size_t{0}, std::size_t{100}}) {
            // A new mapping for every decode, because decoding gives pages of the text back and
            // the same memory cannot be counted on to hold it a second time.
            const MappedText mapped(c.text, offset);
            const Result<FeedMessage> decoded = decode_feed_message(judge.decoder, mapped.received());
            ASSERT_EQ(decoded.ok(), c.accepted) << c.label << ", text at offset " << offset;
            if (!c.accepted) continue;
            const auto* table = std::get_if<SnapshotTable>(&*decoded);
            ASSERT_NE(table, nullptr) << c.label;
            EXPECT_TRUE(table->rows == expected) << c.label << ", text at offset " << offset;
        }
    }
}

}  // namespace
}  // namespace vornel
