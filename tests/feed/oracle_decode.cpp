// The reference decoder: the DOM-based decoder, unchanged but for its namespace.
#include "feed/oracle_decode.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <simdjson.h>

namespace vornel::oracle {
namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

// A reason for rejecting a text; nullptr means no failure.
using Failure = const char*;

// The deepest accepted nesting of arrays and objects, the outermost value
// being level 1. A row sits at level 3: message, "symbols" array, row.
constexpr int max_levels = 127;
constexpr int row_level = 3;

// simdjson counts a scalar at the bottom as one more level, so it must allow
// one level beyond ours; the exact limit is checked here.
constexpr std::size_t parser_depth = max_levels + 1;

// A parser that grew beyond this many bytes of text is dropped after use,
// so one huge message does not pin its memory (about 14 bytes per byte of
// text) to its decoder for good.
constexpr std::size_t retained_capacity = std::size_t{4} * 1024 * 1024;
constexpr std::size_t initial_capacity = std::size_t{64} * 1024;

// Views of an element whose type was checked (returned by value: a
// reference into simdjson's temporary result would dangle in a range-for).
simdjson::dom::array as_array(element value) { return simdjson::dom::array(value.get_array().value_unsafe()); }
simdjson::dom::object as_object(element value) { return simdjson::dom::object(value.get_object().value_unsafe()); }

// Whether `value`, standing at some level L, nests no deeper than allowed;
// `levels_left` is max_levels - L + 1, the container levels still open to it.
bool within_levels(element value, int levels_left) {
    switch (value.type()) {
        case element_type::ARRAY:
            if (levels_left == 0) return false;
            for (element child : as_array(value)) {
                if (!within_levels(child, levels_left - 1)) return false;
            }
            return true;
        case element_type::OBJECT:
            if (levels_left == 0) return false;
            for (simdjson::dom::key_value_pair member : as_object(value)) {
                if (!within_levels(member.value, levels_left - 1)) return false;
            }
            return true;
        default: return true;
    }
}

constexpr int levels_left_at(int level) { return max_levels - level + 1; }

// ---- typed values -----------------------------------------------------------

Failure read_value(element value, RowText& out) {
    std::string_view text;
    if (value.get_string().get(text)) return "expected a string";
    out.assign(text);
    return nullptr;
}

Failure read_value(element value, double& out) {
    // Integer literals, of either simdjson integer kind, become the nearest float.
    switch (value.type()) {
        case element_type::DOUBLE: out = value.get_double().value_unsafe(); return nullptr;
        case element_type::INT64: out = static_cast<double>(value.get_int64().value_unsafe()); return nullptr;
        case element_type::UINT64: out = static_cast<double>(value.get_uint64().value_unsafe()); return nullptr;
        default: return "expected a number";
    }
}

Failure read_value(element value, std::int64_t& out) {
    // Only an integer literal within range is an INT64 element: a fraction or
    // an exponent makes a DOUBLE, a value above the range a UINT64.
    if (value.type() != element_type::INT64) return "expected a signed 64-bit integer";
    out = value.get_int64().value_unsafe();
    return nullptr;
}

Failure read_value(element value, std::uint32_t& out) {
    if (value.type() != element_type::INT64) return "expected an unsigned 32-bit integer";
    const std::int64_t number = value.get_int64().value_unsafe();
    if (number < 0 || number > std::int64_t{UINT32_MAX}) return "expected an unsigned 32-bit integer";
    out = static_cast<std::uint32_t>(number);
    return nullptr;
}

template <class T>
Failure read_required(element value, T& out) {
    if (value.is_null()) return "required field is null";
    return read_value(value, out);
}

template <class T>
Failure read_optional(element value, std::optional<T>& out) {
    if (value.is_null()) {
        out.reset();
        return nullptr;
    }
    return read_value(value, out.emplace());  // a failure fails the whole message
}

// ---- rows ---------------------------------------------------------------------

constexpr std::uint32_t bit(int index) { return std::uint32_t{1} << index; }

struct SymbolRowFields {
    using Row = SymbolRow;
    static constexpr int count = 15;
    static constexpr std::uint32_t required = bit(0) | bit(2) | bit(4) | bit(8) | bit(9) | bit(10) | bit(13) | bit(14);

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

    static Failure set(SymbolRow& row, int index, element value) {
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
};

struct AhRowFields {
    using Row = AhRow;
    static constexpr int count = 7;
    static constexpr std::uint32_t required = bit(0) | bit(2) | bit(3) | bit(4) | bit(5) | bit(6);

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

    static Failure set(AhRow& row, int index, element value) {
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
};

template <class Fields>
Failure decode_row_object(simdjson::dom::object object, typename Fields::Row& row) {
    std::uint32_t seen = 0;
    for (simdjson::dom::key_value_pair member : object) {
        const int index = Fields::index(member.key);
        if (index < 0) {
            if (!within_levels(member.value, levels_left_at(row_level + 1))) return "nesting too deep";
            continue;
        }
        if (seen & bit(index)) return "duplicate key in row";
        seen |= bit(index);
        if (Failure failure = Fields::set(row, index, member.value)) return failure;
    }
    if ((seen & Fields::required) != Fields::required) return "required field missing from row";
    return nullptr;
}

template <class Fields>
Failure decode_row_array(simdjson::dom::array array, typename Fields::Row& row) {
    int index = 0;
    for (element value : array) {
        if (index == Fields::count) return "row array too long";
        if (Failure failure = Fields::set(row, index, value)) return failure;
        ++index;
    }
    return index == Fields::count ? nullptr : "row array too short";
}

template <class Fields>
Failure decode_rows(element value, std::vector<typename Fields::Row>& rows) {
    simdjson::dom::array array;
    if (value.get_array().get(array)) return "\"symbols\" is not an array";
    rows.reserve(array.size());
    for (element item : array) {
        typename Fields::Row& row = rows.emplace_back();
        switch (item.type()) {
            case element_type::OBJECT:
                if (Failure failure = decode_row_object<Fields>(as_object(item), row)) return failure;
                break;
            case element_type::ARRAY:
                if (Failure failure = decode_row_array<Fields>(as_array(item), row)) return failure;
                break;
            default: return "row is neither an object nor an array";
        }
    }
    return nullptr;
}

// ---- the envelope ---------------------------------------------------------------

enum class Tag { snapshot, update, afterhours, ping };

std::optional<Tag> read_tag(element value, Failure& failure) {
    std::string_view text;
    if (value.get_string().get(text)) {
        failure = "\"type\" is not a string";
        return std::nullopt;
    }
    if (text == "snapshot") return Tag::snapshot;
    if (text == "update") return Tag::update;
    if (text == "afterhours") return Tag::afterhours;
    if (text == "ping") return Tag::ping;
    failure = "unknown \"type\"";
    return std::nullopt;
}

Result<WsMessage> build(Tag tag, element symbols) {
    Failure failure = nullptr;
    switch (tag) {
        case Tag::snapshot: {
            Snapshot message;
            failure = decode_rows<SymbolRowFields>(symbols, message.symbols);
            if (!failure) return WsMessage{std::move(message)};
            break;
        }
        case Tag::update: {
            Update message;
            failure = decode_rows<SymbolRowFields>(symbols, message.symbols);
            if (!failure) return WsMessage{std::move(message)};
            break;
        }
        case Tag::afterhours: {
            AfterHoursGainers message;
            failure = decode_rows<AhRowFields>(symbols, message.symbols);
            if (!failure) return WsMessage{std::move(message)};
            break;
        }
        case Tag::ping: return WsMessage{Ping{}};
    }
    return fail(failure);
}

Result<WsMessage> decode_object_form(simdjson::dom::object object) {
    std::optional<Tag> tag;
    std::optional<element> symbols;
    bool duplicate_symbols = false;
    Failure failure = nullptr;
    const int member_levels = levels_left_at(2);
    for (simdjson::dom::key_value_pair member : object) {
        if (member.key == "type") {
            if (tag) return fail("duplicate \"type\"");
            tag = read_tag(member.value, failure);
            if (!tag) return fail(failure);
        } else if (member.key == "symbols" && !symbols) {
            symbols = member.value;  // its depth is checked when it is ignored
        } else {
            // Ignored members, and a second "symbols" (fatal unless a ping
            // ignores it), must still nest within the limit.
            if (member.key == "symbols") duplicate_symbols = true;
            if (!within_levels(member.value, member_levels)) return fail("nesting too deep");
        }
    }
    if (!tag) return fail("missing \"type\"");
    if (*tag == Tag::ping) {
        if (symbols && !within_levels(*symbols, member_levels)) return fail("nesting too deep");
        return WsMessage{Ping{}};
    }
    if (duplicate_symbols) return fail("duplicate \"symbols\"");
    if (!symbols) return fail("missing \"symbols\"");
    return build(*tag, *symbols);
}

Result<WsMessage> decode_positional_form(simdjson::dom::array array) {
    auto item = array.begin();
    const auto end = array.end();
    if (item == end) return fail("missing \"type\"");
    Failure failure = nullptr;
    const std::optional<Tag> tag = read_tag(*item, failure);
    if (!tag) return fail(failure);
    ++item;
    if (*tag == Tag::ping) {
        if (item != end) return fail("a ping carries nothing after its tag");
        return WsMessage{Ping{}};
    }
    if (item == end) return fail("missing \"symbols\"");
    const element symbols = *item;
    ++item;
    if (item != end) return fail("more than one value after the tag");
    return build(*tag, symbols);
}

// ---- integer literals beyond 64 bits --------------------------------------------

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_number_char(char c) { return is_digit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

// A well-formed integer literal that simdjson cannot hold as a 64-bit integer:
// below -9223372036854775808 or above 18446744073709551615.
bool is_wide_integer_literal(std::string_view token) {
    const bool negative = !token.empty() && token.front() == '-';
    const std::string_view digits = token.substr(negative ? 1 : 0);
    if (digits.empty() || digits.front() == '0') return false;  // "0", or a leading zero (malformed)
    for (char c : digits) {
        if (!is_digit(c)) return false;
    }
    const std::string_view limit = negative ? "9223372036854775808" : "18446744073709551615";
    if (digits.size() != limit.size()) return digits.size() > limit.size();
    return digits > limit;
}

// Copies `text` to `out` with ".0" after every integer literal too wide for
// 64 bits, outside strings only, so simdjson reads it as the float it is
// anyway to every field that can take it. Returns whether any was found.
bool widen_integer_literals(std::string_view text, std::string& out) {
    bool found = false;
    bool in_string = false;
    out.clear();
    out.reserve(text.size() + 64);
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (in_string) {
            out.push_back(c);
            ++i;
            if (c == '\\' && i < text.size()) {
                out.push_back(text[i]);  // the escaped byte cannot end the string
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
            out.push_back(c);
            ++i;
        } else if (c == '-' || is_digit(c)) {
            std::size_t end = i;
            while (end < text.size() && is_number_char(text[end])) ++end;
            const std::string_view token = text.substr(i, end - i);
            out.append(token);
            if (is_wide_integer_literal(token)) {
                out += ".0";
                found = true;
            }
            i = end;
        } else {
            out.push_back(c);
            ++i;
        }
    }
    return found;
}

// ---- the parser -------------------------------------------------------------------

}  // namespace

struct JsonParserState {
    simdjson::dom::parser parser;
    bool ready = false;
};

namespace {

simdjson::error_code prepare(JsonParserState& state) {
    if (state.ready) return simdjson::SUCCESS;
    state.parser = simdjson::dom::parser{};
    const simdjson::error_code error = state.parser.allocate(initial_capacity, parser_depth);
    state.ready = error == simdjson::SUCCESS;
    return error;
}

Result<WsMessage> decode_root(element root) {
    switch (root.type()) {
        case element_type::OBJECT: return decode_object_form(as_object(root));
        case element_type::ARRAY: return decode_positional_form(as_array(root));
        default: return fail("a message is an object or an array");
    }
}

}  // namespace

FeedDecoder::FeedDecoder() : state(std::make_unique<JsonParserState>()) {}
FeedDecoder::~FeedDecoder() = default;

Result<WsMessage> decode_ws_message(FeedDecoder& decoder, std::string_view text) {
    JsonParserState& state = *decoder.state;
    if (prepare(state) != simdjson::SUCCESS) return fail("cannot allocate the JSON parser");

    // simdjson copies the text into its own padded buffer, reused across calls.
    element root;
    simdjson::error_code error = state.parser.parse(text.data(), text.size(), true).get(root);
    std::string widened;
    if (error == simdjson::NUMBER_ERROR && widen_integer_literals(text, widened)) {
        error = state.parser.parse(widened.data(), widened.size(), true).get(root);
    }
    Result<WsMessage> result = error ? Result<WsMessage>(fail(simdjson::error_message(error))) : decode_root(root);

    if (state.parser.capacity() > retained_capacity) {
        state.parser = simdjson::dom::parser{};  // the result holds copies only
        state.ready = false;
    }
    return result;
}

}  // namespace vornel::oracle
