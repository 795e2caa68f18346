#include "feed/decode.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <simdjson.h>

namespace vornel {
namespace {

namespace od = simdjson::ondemand;

static_assert(kTextPadding >= simdjson::SIMDJSON_PADDING);

// A reason for rejecting a text; nullptr means no failure.
using Failure = const char*;

constexpr Failure kMalformed = "malformed JSON";

// The deepest accepted nesting of arrays and objects, the outermost value
// being level 1. A row sits at level 3: message, "symbols" array, row.
constexpr int kMaxLevels = 127;
constexpr int kRowLevel = 3;
constexpr int levels_left_at(int level) { return kMaxLevels - level + 1; }

// The walk below never enters a container beyond kMaxLevels; the iterator's
// own depth counts one more for the scalars inside the deepest ones.
constexpr std::size_t kParserDepth = kMaxLevels + 3;

// A parser (or a copy buffer) that grew beyond this many bytes of text is
// dropped after use, so one huge message does not pin its memory (the
// parser's index takes four bytes per token) to its decoder for good.
constexpr std::size_t kRetainedCapacity = std::size_t{4} * 1024 * 1024;
constexpr std::size_t kInitialCapacity = std::size_t{64} * 1024;

// Pages read past are given back in steps of this many bytes: few system
// calls, and never more than this much of a text held that rows have left.
constexpr std::size_t kReleaseStep = std::size_t{1} << 20;

// ---- the pages of a text decoding has left behind ---------------------------

struct PageRelease {
    char* next = nullptr;  // page-aligned: the first byte not given back yet
    std::size_t page = 4096;

    // Decoding has reached `position`; the whole pages before it are not read again.
    void reached(const char* position) {
        if (position <= next) return;  // still in the page the text starts in
        const auto at = reinterpret_cast<std::uintptr_t>(position);
        char* end = next + ((at - reinterpret_cast<std::uintptr_t>(next)) / page) * page;
        if (static_cast<std::size_t>(end - next) < kReleaseStep) return;
        // Nothing is lost if the system declines: the pages are freed with the buffer.
        (void)::madvise(next, static_cast<std::size_t>(end - next), MADV_DONTNEED);
        next = end;
    }
};

std::optional<PageRelease> page_release_for(const ReceivedText& text) {
    if (!text.release_read_pages) return std::nullopt;
    const long page = ::sysconf(_SC_PAGESIZE);
    if (page <= 0) return std::nullopt;
    PageRelease release;
    release.page = static_cast<std::size_t>(page);
    const auto start = reinterpret_cast<std::uintptr_t>(text.data);
    const std::uintptr_t aligned = (start + release.page - 1) / release.page * release.page;
    release.next = text.data + (aligned - start);
    return release;
}

// ---- scalars ------------------------------------------------------------------

// The first character of a value (the parser always has one: a value is a token).

bool is_json_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The eight bytes from `at`, a place inside a text being decoded: kTextPadding bytes
// follow every text, so they are always there to read.
std::uint64_t eight_bytes_at(const char* at) {
    std::uint64_t bytes = 0;
    std::memcpy(&bytes, at, sizeof bytes);
    return bytes;
}

// Whether `text`, which lies inside a text being decoded, holds a reverse solidus:
// eight bytes at a time (a library call costs more than the scan for the short strings
// of a row). The bytes read past the end of `text` are masked.
bool contains_reverse_solidus(std::string_view text) {
    static_assert(std::endian::native == std::endian::little);
    constexpr std::uint64_t kOnes = 0x0101010101010101;
    constexpr std::uint64_t kHighs = 0x8080808080808080;
    constexpr std::uint64_t kSolidi = kOnes * static_cast<unsigned char>('\\');
    for (std::size_t at = 0; at < text.size(); at += 8) {
        std::uint64_t bytes = eight_bytes_at(text.data() + at);
        bytes ^= kSolidi;  // a reverse solidus becomes a zero byte
        const std::size_t left = text.size() - at;
        if (left < 8) bytes |= ~std::uint64_t{0} << (8 * left);  // little-endian: the bytes past the end
        if ((bytes - kOnes) & ~bytes & kHighs) return true;      // some byte is zero
    }
    return false;
}

// A string value. One without a reverse solidus is read where it stands: the
// text's structure, its UTF-8 and its control characters were checked before the
// walk began, so there is nothing to unescape or check. Otherwise simdjson's own
// string parser unescapes it, checking its escapes, into the parser's string buffer.
// Either way the value is consumed: a string the iterator skipped on its own would
// be taken for a key if a colon followed it.
Failure read_string(od::value& value, std::string_view token, std::string_view& out) {
    if (token.front() != '"') return "expected a string";
    // The token runs to the next structural character: the string, then any whitespace.
    std::size_t end = token.size();
    while (end > 1 && is_json_whitespace(token[end - 1])) --end;
    if (end >= 2 && token[end - 1] == '"') {
        const std::string_view content = token.substr(1, end - 2);
        if (!contains_reverse_solidus(content)) {
            od::raw_json_string consumed;
            if (value.get_raw_json_string().get(consumed)) return kMalformed;
            out = content;
            return nullptr;
        }
    }
    return value.get_string().get(out) ? kMalformed : nullptr;
}

// A key. One without a reverse solidus is read where it stands (there is
// nothing to unescape); otherwise simdjson unescapes it, checking its escapes.
Failure read_key(od::field& field, std::string_view& out) {
    const char* start = field.key().raw();
    const char* end = start;
    while (*end != '"' && *end != '\\') ++end;  // a key always ends in a quotation mark
    if (*end == '"') {
        out = std::string_view(start, static_cast<std::size_t>(end - start));
        return nullptr;
    }
    if (field.unescaped_key().get(out)) return kMalformed;
    return nullptr;
}

// A number as simdjson reads it: a 64-bit integer of either kind or a double.
struct Number {
    enum class Kind { signed_integer, unsigned_integer, floating };
    Kind kind = Kind::floating;
    std::int64_t signed_value = 0;
    std::uint64_t unsigned_value = 0;
    double floating_value = 0.0;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Deliberately broad: a malformed run such as 1-2 is taken as one token, copied unchanged and left
// for the parser to refuse.
bool is_number_char(char c) { return is_digit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

// A well-formed integer literal that simdjson cannot hold as a 64-bit integer:
// below -9223372036854775808 or above 18446744073709551615.
bool is_wide_integer_literal(std::string_view token) {
    const bool negative = !token.empty() && token.front() == '-';
    const std::string_view digits = token.substr(negative ? 1 : 0);
    if (digits.empty() || digits.front() == '0') return false;  // "0", or a leading zero (malformed)
    for (char c : digits) {
        // A fraction or an exponent ends the test here, as such a literal is already read as a
        // float.
        if (!is_digit(c)) return false;
    }
    const std::string_view limit = negative ? "9223372036854775808" : "18446744073709551615";
    // Without leading zeros the longer number is the larger one, and at equal length text order is
    // numeric order. So 18446744073709551616 is wide, 18446744073709551615 is not, and
    // -9223372036854775809 is wide.
    if (digits.size() != limit.size()) return digits.size() > limit.size();
    return digits > limit;
}

// simdjson's own exact conversion of a number literal that is already known to be
// well-formed, as its DOM parser uses it for numbers it cannot convert the fast way.
std::optional<double> exact_double(std::string_view literal) {
    const double value = simdjson::internal::from_chars(literal.data());
    if (!(value <= std::numeric_limits<double>::max() && value >= std::numeric_limits<double>::lowest()))
        return std::nullopt;  // not finite
    return value;
}

// simdjson refuses integer literals beyond 64 bits, which are valid JSON: such a
// literal is read as the nearest double, if that is finite.
Failure read_wide_integer(std::string_view token, Number& out) {
    std::size_t end = 0;
    while (end < token.size() && is_number_char(token[end])) ++end;
    const std::string_view literal = token.substr(0, end);
    if (!is_wide_integer_literal(literal)) return "malformed number";
    for (char c : token.substr(end)) {
        if (!is_json_whitespace(c)) return "malformed number";
    }
    const std::optional<double> value = exact_double(literal);
    if (!value) return "number out of range";
    out.kind = Number::Kind::floating;
    out.floating_value = *value;
    return nullptr;
}

// A literal of at most this many characters has at most 19 digits, which simdjson
// always converts the fast way.
constexpr std::size_t kQuickNumberLength = 19;

// A number with a fraction or an exponent and more than 19 digits (the point
// counted) before any exponent: simdjson converts those the slow way, and its
// On-Demand number (3.0.1) loses the value then.
bool converted_the_slow_way(std::string_view token) {
    std::size_t digits = 0;
    bool fraction_or_exponent = false;
    for (std::size_t i = token.empty() || token[0] != '-' ? 0 : 1; i < token.size(); ++i) {
        const char c = token[i];
        if (c == 'e' || c == 'E') return digits > 19;
        if (!is_digit(c) && c != '.') break;
        fraction_or_exponent |= c == '.';
        ++digits;
    }
    return fraction_or_exponent && digits > 19;
}

// The full reading of a number, which the fields take only when the quick one
// below does not settle it. Kept out of line: inlined into each field of a row it
// made the row walk twice as large for code that hardly ever runs.
[[gnu::noinline]] Failure read_number(od::value& value, std::string_view token, Number& out) {
    od::number number;
    if (value.get_number().get(number)) return read_wide_integer(token, out);
    if (token.size() > kQuickNumberLength && converted_the_slow_way(token)) {
        const std::optional<double> exact = exact_double(token);
        if (!exact) return "number out of range";
        out.kind = Number::Kind::floating;
        out.floating_value = *exact;
        return nullptr;
    }
    switch (number.get_number_type()) {
        case od::number_type::signed_integer:
            out.kind = Number::Kind::signed_integer;
            out.signed_value = number.get_int64();
            return nullptr;
        case od::number_type::unsigned_integer:
            out.kind = Number::Kind::unsigned_integer;
            out.unsigned_value = number.get_uint64();
            return nullptr;
        case od::number_type::floating_point_number:
            out.kind = Number::Kind::floating;
            out.floating_value = number.get_double();
            return nullptr;
    }
    return "malformed number";
}

bool starts_number(char c) { return c == '-' || is_digit(c); }

// ---- any value, read only to be checked -----------------------------------------

// Checks a value nobody reads as strictly as one that is read: well-formed
// throughout, nesting at most `levels_left` more arrays and objects.
Failure check_value(od::value value, int levels_left) {
    od::json_type type{};
    if (value.type().get(type)) return kMalformed;
    switch (type) {
        case od::json_type::array: {
            if (levels_left == 0) return "nesting too deep";
            od::array array;
            if (value.get_array().get(array)) return kMalformed;
            for (auto item : array) {
                od::value child;
                if (item.get(child)) return kMalformed;
                if (Failure failure = check_value(child, levels_left - 1)) return failure;
            }
            return nullptr;
        }
        case od::json_type::object: {
            if (levels_left == 0) return "nesting too deep";
            od::object object;
            if (value.get_object().get(object)) return kMalformed;
            for (auto item : object) {
                od::field field;
                if (std::move(item).get(field)) return kMalformed;
                std::string_view key;
                if (Failure failure = read_key(field, key)) return failure;
                if (Failure failure = check_value(field.value(), levels_left - 1)) return failure;
            }
            return nullptr;
        }
        case od::json_type::string: {
            std::string_view text;
            return read_string(value, value.raw_json_token(), text);
        }
        case od::json_type::number: {
            Number number;
            return read_number(value, value.raw_json_token(), number);
        }
        case od::json_type::boolean: {
            bool truth = false;
            return value.get_bool().get(truth) ? kMalformed : nullptr;
        }
        case od::json_type::null: {
            bool null = false;
            return value.is_null().get(null) || !null ? kMalformed : nullptr;
        }
    }
    return kMalformed;
}

// ---- typed values -----------------------------------------------------------

Failure read_value(od::value& value, std::string_view token, RowText& out) {
    std::string_view text;
    if (Failure failure = read_string(value, token, text)) return failure;
    out.assign(text);
    return nullptr;
}

Failure read_value(od::value& value, std::string_view token, double& out) {
    if (!starts_number(token.front())) return "expected a number";
    // The common case the quick way. Anything else (a failure, whose reason the full
    // reading gives; a zero, which an integer literal "-0" makes +0; a long literal,
    // read exactly) takes the full reading: both accept the same texts with the same values.
    if (token.size() <= kQuickNumberLength) {
        double quick = 0.0;
        if (value.get_double().get(quick) == simdjson::SUCCESS && quick != 0.0) {
            out = quick;
            return nullptr;
        }
    }
    Number number;
    if (Failure failure = read_number(value, token, number)) return failure;
    // Integer literals, of either simdjson integer kind, become the nearest float.
    switch (number.kind) {
        case Number::Kind::signed_integer: out = static_cast<double>(number.signed_value); return nullptr;
        case Number::Kind::unsigned_integer: out = static_cast<double>(number.unsigned_value); return nullptr;
        case Number::Kind::floating: out = number.floating_value; return nullptr;
    }
    return "expected a number";
}

Failure read_value(od::value& value, std::string_view token, std::int64_t& out) {
    // Only an integer literal within range is a signed integer: a fraction or
    // an exponent makes a double, a value above the range an unsigned one.
    if (!starts_number(token.front())) return "expected a signed 64-bit integer";
    // An integer literal within range the quick way; anything else the full way, for its reason.
    if (value.get_int64().get(out) == simdjson::SUCCESS) return nullptr;
    Number number;
    if (Failure failure = read_number(value, token, number)) return failure;
    if (number.kind != Number::Kind::signed_integer) return "expected a signed 64-bit integer";
    out = number.signed_value;
    return nullptr;
}

Failure read_value(od::value& value, std::string_view token, std::uint32_t& out) {
    constexpr Failure kNotUnsigned32 = "expected an unsigned 32-bit integer";
    if (!starts_number(token.front())) return kNotUnsigned32;
    std::int64_t quick = 0;
    if (value.get_int64().get(quick) == simdjson::SUCCESS) {
        if (quick < 0 || quick > std::int64_t{UINT32_MAX}) return kNotUnsigned32;
        out = static_cast<std::uint32_t>(quick);
        return nullptr;
    }
    Number number;
    if (Failure failure = read_number(value, token, number)) return failure;
    if (number.kind != Number::Kind::signed_integer || number.signed_value < 0 ||
        number.signed_value > std::int64_t{UINT32_MAX})
        return kNotUnsigned32;
    out = static_cast<std::uint32_t>(number.signed_value);
    return nullptr;
}

// A null, or a malformed literal that starts like one.
Failure read_null(od::value& value) {
    bool null = false;
    return value.is_null().get(null) || !null ? kMalformed : nullptr;
}

template <class T>
Failure read_required(od::value& value, T& out) {
    const std::string_view token = value.raw_json_token();
    if (token.front() == 'n') return "required field is null";
    return read_value(value, token, out);
}

template <class T>
Failure read_optional(od::value& value, std::optional<T>& out) {
    const std::string_view token = value.raw_json_token();
    if (token.front() == 'n') {
        out.reset();
        return read_null(value);
    }
    if (!out) out.emplace();                // a reused row keeps the room of its texts
    return read_value(value, token, *out);  // a failure fails the whole message
}

// ---- rows ---------------------------------------------------------------------

constexpr std::uint32_t bit(int index) { return std::uint32_t{1} << index; }

struct SymbolRowFields {
    using Row = SymbolRow;
    static constexpr int kCount = 15;
    static constexpr std::uint32_t kRequired = bit(0) | bit(2) | bit(4) | bit(8) | bit(9) | bit(10) | bit(13) | bit(14);
    static constexpr std::array<std::string_view, kCount> kNames = {
        "sym", "name", "last", "chg", "vol", "rvol", "float", "gap", "hod", "hodc", "dvol", "mcap", "sector", "tc", "vpm"};

    static int index(std::string_view key) {
        switch (key.size()) {
            case 2: return key == "tc" ? 13 : -1;
            case 3:
                if (key == "sym") return 0;
                if (key == "chg") return 3;
                if (key == "vol") return 4;
                if (key == "gap") return 7;
                if (key == "hod") return 8;
                if (key == "vpm") return 14;
                return -1;
            case 4:
                if (key == "name") return 1;
                if (key == "last") return 2;
                if (key == "rvol") return 5;
                if (key == "hodc") return 9;
                if (key == "dvol") return 10;
                if (key == "mcap") return 11;
                return -1;
            case 5: return key == "float" ? 6 : -1;
            case 6: return key == "sector" ? 12 : -1;
            default: return -1;
        }
    }

    static Failure set(SymbolRow& row, int index, od::value& value) {
        switch (index) {
            case 0: return read_required(value, row.sym);
            case 1: return read_optional(value, row.name);
            case 2: return read_required(value, row.last);
            case 3: return read_optional(value, row.chg);
            case 4: return read_required(value, row.vol);
            case 5: return read_optional(value, row.rvol);
            case 6: return read_optional(value, row.float_);
            case 7: return read_optional(value, row.gap);
            case 8: return read_required(value, row.hod);
            case 9: return read_required(value, row.hodc);
            case 10: return read_required(value, row.dvol);
            case 11: return read_optional(value, row.mcap);
            case 12: return read_optional(value, row.sector);
            case 13: return read_required(value, row.tc);
            default: return read_required(value, row.vpm);
        }
    }

    // Optional fields a row object left out are absent (the row may be reused).
    static void clear_unseen(SymbolRow& row, std::uint32_t seen) {
        if (!(seen & bit(1))) row.name.reset();
        if (!(seen & bit(3))) row.chg.reset();
        if (!(seen & bit(5))) row.rvol.reset();
        if (!(seen & bit(6))) row.float_.reset();
        if (!(seen & bit(7))) row.gap.reset();
        if (!(seen & bit(11))) row.mcap.reset();
        if (!(seen & bit(12))) row.sector.reset();
    }
};

struct AhRowFields {
    using Row = AhRow;
    static constexpr int kCount = 7;
    static constexpr std::uint32_t kRequired = bit(0) | bit(2) | bit(3) | bit(4) | bit(5) | bit(6);
    static constexpr std::array<std::string_view, kCount> kNames = {"sym", "name", "last", "prev", "chg", "vol", "dvol"};

    static int index(std::string_view key) {
        switch (key.size()) {
            case 3:
                if (key == "sym") return 0;
                if (key == "chg") return 4;
                if (key == "vol") return 5;
                return -1;
            case 4:
                if (key == "name") return 1;
                if (key == "last") return 2;
                if (key == "prev") return 3;
                if (key == "dvol") return 6;
                return -1;
            default: return -1;
        }
    }

    static Failure set(AhRow& row, int index, od::value& value) {
        switch (index) {
            case 0: return read_required(value, row.sym);
            case 1: return read_optional(value, row.name);
            case 2: return read_required(value, row.last);
            case 3: return read_required(value, row.prev);
            case 4: return read_required(value, row.chg);
            case 5: return read_required(value, row.vol);
            default: return read_required(value, row.dvol);
        }
    }

    static void clear_unseen(AhRow& row, std::uint32_t seen) {
        if (!(seen & bit(1))) row.name.reset();
    }
};

// A field name as the first eight bytes of a key that names it, written without
// escapes: the name, its closing quotation mark, then bytes that do not count.
struct KeyBytes {
    std::uint64_t bytes = 0;
    std::uint64_t mask = 0;
};

template <std::size_t kCount>
constexpr std::array<KeyBytes, kCount> key_bytes(const std::array<std::string_view, kCount>& names) {
    std::array<KeyBytes, kCount> keys{};
    for (std::size_t k = 0; k < kCount; ++k) {
        std::array<char, 8> bytes{};
        std::array<unsigned char, 8> mask{};
        const std::string_view name = names[k];
        for (std::size_t i = 0; i <= name.size(); ++i) {
            bytes.at(i) = i < name.size() ? name[i] : '"';  // at(): a name too long fails to compile
            mask.at(i) = 0xFF;
        }
        keys[k] = {std::bit_cast<std::uint64_t>(bytes), std::bit_cast<std::uint64_t>(mask)};
    }
    return keys;
}

// The field a key names, or -1. Services write a row's fields in declaration
// order, so the fields after the previous one are tried first, as they stand in
// the text; any other key is read in full (escapes checked) and looked up.
template <class Fields>
Failure field_index(od::field& field, int previous, int& index) {
    static constexpr std::array<KeyBytes, Fields::kCount> kKeys = key_bytes(Fields::kNames);
    const std::uint64_t start = eight_bytes_at(field.key().raw());  // after the key's opening quotation mark
    for (int i = previous + 1; i < Fields::kCount; ++i) {
        const KeyBytes& key = kKeys[static_cast<std::size_t>(i)];
        if ((start & key.mask) == key.bytes) {
            index = i;
            return nullptr;
        }
    }
    std::string_view key;
    if (Failure failure = read_key(field, key)) return failure;
    index = Fields::index(key);
    return nullptr;
}

template <class Fields>
Failure decode_row_object(od::object object, typename Fields::Row& row) {
    std::uint32_t seen = 0;
    int previous = -1;
    for (auto item : object) {
        od::field field;
        if (std::move(item).get(field)) return kMalformed;
        int index = -1;
        if (Failure failure = field_index<Fields>(field, previous, index)) return failure;
        if (index < 0) {
            if (Failure failure = check_value(field.value(), levels_left_at(kRowLevel + 1))) return failure;
            continue;
        }
        if (seen & bit(index)) return "duplicate key in row";
        seen |= bit(index);
        previous = index;
        od::value value = field.value();  // a copy the compiler keeps in registers: 4% faster
        if (Failure failure = Fields::set(row, index, value)) return failure;
    }
    if ((seen & Fields::kRequired) != Fields::kRequired) return "required field missing from row";
    Fields::clear_unseen(row, seen);
    return nullptr;
}

template <class Fields>
Failure decode_row_array(od::array array, typename Fields::Row& row) {
    int index = 0;
    for (auto item : array) {
        od::value value;
        if (item.get(value)) return kMalformed;
        if (index == Fields::kCount) return "row array too long";
        if (Failure failure = Fields::set(row, index, value)) return failure;
        ++index;
    }
    return index == Fields::kCount ? nullptr : "row array too short";
}

// Where decoded rows go: a list the message keeps, or a table of their own.
// A list that grew to this many rows grows from its own size from then on.
constexpr std::size_t kMaxExpectedRows = std::size_t{1} << 16;

template <class Row>
struct RowList {
    std::vector<Row>& rows;
    Row& next() { return rows.emplace_back(); }
    void done() {}
    // About `more` rows are still to come (a guess from the text left).
    void expect(std::size_t more) { rows.reserve(rows.size() + std::min(more, kMaxExpectedRows)); }
};

struct RowStore {
    RowTable& table;
    SymbolRow row;  // reused: its texts keep their room from one row to the next
    SymbolRow& next() { return row; }
    void done() { table.store(row); }
    void expect(std::size_t) {}  // the table grows a block at a time
};

template <class Fields, class Sink>
[[gnu::flatten]] Failure decode_rows(od::value& value, Sink& sink, PageRelease* release, const char* text_end) {
    od::array array;
    if (value.get_array().get(array)) return "\"symbols\" is not an array";
    const char* first_row = nullptr;
    std::size_t row_count = 0;
    for (auto item : array) {
        od::value row_value;
        if (item.get(row_value)) return kMalformed;
        const char* at = row_value.raw_json_token().data();
        if (release) release->reached(at);
        // From the size of the first row, about how many are left in the text.
        if (row_count == 0) first_row = at;
        if (row_count == 1 && at > first_row && text_end > at)
            sink.expect(static_cast<std::size_t>(text_end - at) / static_cast<std::size_t>(at - first_row) + 1);
        ++row_count;
        od::json_type type{};
        if (row_value.type().get(type)) return kMalformed;
        typename Fields::Row& row = sink.next();
        if (type == od::json_type::object) {
            od::object object;
            if (row_value.get_object().get(object)) return kMalformed;
            if (Failure failure = decode_row_object<Fields>(object, row)) return failure;
        } else if (type == od::json_type::array) {
            od::array fields;
            if (row_value.get_array().get(fields)) return kMalformed;
            if (Failure failure = decode_row_array<Fields>(fields, row)) return failure;
        } else {
            return "row is neither an object nor an array";
        }
        sink.done();
    }
    return nullptr;
}

// ---- the envelope ---------------------------------------------------------------

// Whether the document was read to its end: after its value only whitespace.
bool read_to_end(od::document& doc) { return doc.current_location().error() == simdjson::OUT_OF_BOUNDS; }

enum class Tag { snapshot, update, afterhours, ping };

std::optional<Tag> read_tag(od::value& value, Failure& failure) {
    const std::string_view token = value.raw_json_token();
    if (token.front() != '"') {
        failure = "\"type\" is not a string";
        return std::nullopt;
    }
    std::string_view text;
    if ((failure = read_string(value, token, text))) return std::nullopt;
    if (text == "snapshot") return Tag::snapshot;
    if (text == "update") return Tag::update;
    if (text == "afterhours") return Tag::afterhours;
    if (text == "ping") return Tag::ping;
    failure = "unknown \"type\"";
    return std::nullopt;
}

// A decoded message under construction; `Snapshot` is where a snapshot's rows go.
template <class SnapshotRows>
struct Decoded {
    Tag tag = Tag::ping;
    SnapshotRows snapshot;
    std::vector<SymbolRow> update;
    std::vector<AhRow> afterhours;
    const char* text_end = nullptr;  // where the text ends, for guesses of what is left

    Failure rows(Tag of, od::value& value, PageRelease* release) {
        tag = of;
        switch (of) {
            case Tag::snapshot: return snapshot_rows(value, release);
            case Tag::update: {
                RowList<SymbolRow> sink{update};
                return decode_rows<SymbolRowFields>(value, sink, release, text_end);
            }
            case Tag::afterhours: {
                RowList<AhRow> sink{afterhours};
                return decode_rows<AhRowFields>(value, sink, release, text_end);
            }
            case Tag::ping: return nullptr;
        }
        return nullptr;
    }

    Failure snapshot_rows(od::value& value, PageRelease* release) {
        if constexpr (std::is_same_v<SnapshotRows, RowTable>) {
            RowStore sink{snapshot, {}};
            return decode_rows<SymbolRowFields>(value, sink, release, text_end);
        } else {
            RowList<SymbolRow> sink{snapshot};
            return decode_rows<SymbolRowFields>(value, sink, release, text_end);
        }
    }
};

// The object form, in one pass when "type" comes before "symbols". When it
// comes after, the first pass checks the whole text and learns the tag, and a
// second one decodes the rows.
template <class Out>
Failure decode_object_form(od::document& doc, Out& out, PageRelease* release) {
    od::object object;
    if (doc.get_object().get(object)) return kMalformed;
    std::optional<Tag> tag;
    bool symbols_seen = false;
    bool symbols_before_tag = false;
    bool duplicate_symbols = false;
    const int member_levels = levels_left_at(2);
    for (auto item : object) {
        od::field field;
        if (std::move(item).get(field)) return kMalformed;
        std::string_view key;
        if (Failure failure = read_key(field, key)) return failure;
        od::value& value = field.value();
        if (key == "type") {
            if (tag) return "duplicate \"type\"";
            Failure failure = nullptr;
            tag = read_tag(value, failure);
            if (!tag) return failure;
        } else if (key == "symbols" && !symbols_seen) {
            symbols_seen = true;
            if (tag && *tag != Tag::ping) {
                if (Failure failure = out.rows(*tag, value, release)) return failure;
            } else {
                if (Failure failure = check_value(value, member_levels)) return failure;
                symbols_before_tag = !tag;
            }
        } else {
            // Ignored members, and a second "symbols" (fatal unless a ping
            // ignores it), must still be well-formed and nest within the limit.
            if (key == "symbols") duplicate_symbols = true;
            if (Failure failure = check_value(value, member_levels)) return failure;
        }
    }
    if (!read_to_end(doc)) return "trailing characters";
    if (!tag) return "missing \"type\"";
    if (*tag == Tag::ping) return nullptr;
    if (duplicate_symbols) return "duplicate \"symbols\"";
    if (!symbols_seen) return "missing \"symbols\"";
    if (!symbols_before_tag) return nullptr;

    // The whole text is known to be well-formed: only the rows are left.
    doc.rewind();
    if (doc.get_object().get(object)) return kMalformed;
    for (auto item : object) {
        od::field field;
        if (std::move(item).get(field)) return kMalformed;
        std::string_view key;
        if (Failure failure = read_key(field, key)) return failure;
        if (key == "symbols") return out.rows(*tag, field.value(), release);
    }
    return "missing \"symbols\"";
}

template <class Out>
Failure decode_positional_form(od::document& doc, Out& out, PageRelease* release) {
    od::array array;
    if (doc.get_array().get(array)) return kMalformed;
    std::optional<Tag> tag;
    std::size_t position = 0;
    for (auto item : array) {
        od::value value;
        if (item.get(value)) return kMalformed;
        if (position == 0) {
            Failure failure = nullptr;
            tag = read_tag(value, failure);
            if (!tag) return failure;
        } else if (position == 1) {
            if (*tag == Tag::ping) return "a ping carries nothing after its tag";
            if (Failure failure = out.rows(*tag, value, release)) return failure;
        } else {
            return "more than one value after the tag";
        }
        ++position;
    }
    if (!read_to_end(doc)) return "trailing characters";
    if (!tag) return "missing \"type\"";
    if (*tag != Tag::ping && position == 1) return "missing \"symbols\"";
    out.tag = *tag;
    return nullptr;
}

template <class Out>
Failure decode_document(od::document& doc, Out& out, PageRelease* release) {
    od::json_type type{};
    if (doc.type().get(type)) return kMalformed;
    switch (type) {
        case od::json_type::object: return decode_object_form(doc, out, release);
        case od::json_type::array: return decode_positional_form(doc, out, release);
        default: return "a message is an object or an array";
    }
}

}  // namespace

// ---- the parser -------------------------------------------------------------------

struct JsonParserState {
    od::parser parser;
    bool ready = false;
    // Texts that come without room for padding are copied here.
    std::unique_ptr<char[]> copy;
    std::size_t copy_capacity = 0;
};

namespace {

Failure prepare(JsonParserState& state, std::size_t size) {
    if (state.ready && state.parser.capacity() >= size) return nullptr;
    state.parser = od::parser{};
    state.ready = state.parser.allocate(std::max(size, kInitialCapacity), kParserDepth) == simdjson::SUCCESS;
    return state.ready ? nullptr : "cannot allocate the JSON parser";
}

void drop_if_grown(JsonParserState& state) {
    if (state.parser.capacity() > kRetainedCapacity) {
        state.parser = od::parser{};  // the result holds copies only
        state.ready = false;
    }
    if (state.copy_capacity > kRetainedCapacity) {
        state.copy.reset();
        state.copy_capacity = 0;
    }
}

// Copies `text` into the state's padded buffer.
ReceivedText padded_copy(JsonParserState& state, std::string_view text) {
    const std::size_t needed = text.size() + kTextPadding;
    if (state.copy_capacity < needed) {
        state.copy_capacity = std::max(needed, kInitialCapacity);
        state.copy = std::make_unique_for_overwrite<char[]>(state.copy_capacity);
    }
    if (!text.empty()) std::memcpy(state.copy.get(), text.data(), text.size());
    return ReceivedText{state.copy.get(), text.size(), state.copy_capacity, false};
}

template <class Out>
Failure decode_into(JsonParserState& state, const ReceivedText& text, Out& out) {
    if (Failure failure = prepare(state, text.size)) return failure;
    // Spaces after the text: simdjson's end-of-input checks see whitespace there.
    std::memset(text.data + text.size, ' ', kTextPadding);
    std::optional<PageRelease> release = page_release_for(text);
    out.text_end = text.data + text.size;
    od::document doc;
    Failure failure = nullptr;
    if (const simdjson::error_code error = state.parser.iterate(text.data, text.size, text.capacity).get(doc)) {
        failure = simdjson::error_message(error);
    } else {
        failure = decode_document(doc, out, release ? &*release : nullptr);
    }
    return failure;
}

template <class Message, class SnapshotRows>
Result<Message> finish(Failure failure, Decoded<SnapshotRows>& out) {
    if (failure) return fail(failure);
    switch (out.tag) {
        case Tag::snapshot:
            if constexpr (std::is_same_v<SnapshotRows, RowTable>) {
                return Message{SnapshotTable{std::move(out.snapshot)}};
            } else {
                return Message{Snapshot{std::move(out.snapshot)}};
            }
        case Tag::update: return Message{Update{std::move(out.update)}};
        case Tag::afterhours: return Message{AfterHoursGainers{std::move(out.afterhours)}};
        case Tag::ping: return Message{Ping{}};
    }
    return fail("unknown message");
}

template <class Message, class SnapshotRows>
Result<Message> decode(JsonParserState& state, const ReceivedText& text) {
    Decoded<SnapshotRows> out;
    const Failure failure = decode_into(state, text, out);
    drop_if_grown(state);
    return finish<Message>(failure, out);
}

}  // namespace

FeedDecoder::FeedDecoder() : state(std::make_unique<JsonParserState>()) {}
// Defined after JsonParserState, since deleting the state needs the complete type.
FeedDecoder::~FeedDecoder() = default;

Result<WsMessage> decode_ws_message(FeedDecoder& decoder, std::string_view text) {
    JsonParserState& state = *decoder.state;
    const ReceivedText copy = padded_copy(state, text);
    return decode<WsMessage, std::vector<SymbolRow>>(state, copy);
}

Result<FeedMessage> decode_feed_message(FeedDecoder& decoder, std::string_view text) {
    JsonParserState& state = *decoder.state;
    const ReceivedText copy = padded_copy(state, text);
    return decode<FeedMessage, RowTable>(state, copy);
}

Result<FeedMessage> decode_feed_message(FeedDecoder& decoder, const ReceivedText& text) {
    if (text.capacity < text.size + kTextPadding)
        return decode_feed_message(decoder, std::string_view(text.data, text.size));
    return decode<FeedMessage, RowTable>(*decoder.state, text);
}

}  // namespace vornel
