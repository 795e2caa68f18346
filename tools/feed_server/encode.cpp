/*
 * Writes feed messages and rows as JSON by appending straight to the caller's string, with no
 * document tree in between. encode_ws_message picks a tag and a row encoder by the message's type;
 * append_rows writes the envelope and calls that encoder for each row. A row encoder puts its
 * fields through an ObjectWriter, which places the commas. The string being built is the only
 * state they share.
 */
#include "feed_server/encode.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "feed/json_string.hpp"

namespace vornel {
namespace {

template <class Number>
void append_number(Number value, std::string& out) {
    if constexpr (std::is_floating_point_v<Number>) {
        // to_chars would write "inf" or "nan" here, and neither is a JSON token.
        if (!std::isfinite(value)) {
            out += "null";
            return;
        }
    }
    if constexpr (std::is_floating_point_v<Number>) {
        if (value == 0 && std::signbit(value)) {
            out += "-0.0";  // "-0" would read back as the integer 0
            return;
        }
    }
    char buffer[32];
    // Without a format, to_chars gives the shortest text that reads back exactly.
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    (void)ec;  // 32 bytes hold any 64-bit integer or double
    // to_chars writes no terminating zero, so the length comes from the end pointer.
    out.append(buffer, end);
}

// Appends "key": value, with a comma before all but the first member.
struct ObjectWriter {
    std::string& out;
    bool first = true;

    // The name goes out unescaped, so it must be a plain literal without quotes or backslashes.
    void key(std::string_view name) {
        if (!first) out.push_back(',');
        first = false;
        out.push_back('"');
        out.append(name);
        out += "\":";
    }
    void text(std::string_view name, std::string_view value) {
        key(name);
        append_json_string(out, value);
    }
    template <class Number>
    void number(std::string_view name, Number value) {
        key(name);
        append_number(value, out);
    }
    // An absent value returns before key() runs, so neither a comma nor a name is left behind:
    // sym, no name, last 2 gives {"sym":"A","last":2}.
    void optional_text(std::string_view name, const std::optional<RowText>& value) {
        if (value) text(name, *value);
    }
    template <class Number>
    void optional_number(std::string_view name, const std::optional<Number>& value) {
        if (value) number(name, *value);
    }
};

// The tag is not escaped either. No rows gives an empty array, "symbols":[].
template <class Row, class EncodeRow>
void append_rows(std::string_view tag, const std::vector<Row>& rows, EncodeRow encode_row, std::string& out) {
    out += "{\"type\":\"";
    out.append(tag);
    out += "\",\"symbols\":[";
    bool first = true;
    for (const Row& row : rows) {
        if (!first) out.push_back(',');
        first = false;
        encode_row(row, out);
    }
    out += "]}";
}

}  // namespace

void encode_symbol_row(const SymbolRow& row, std::string& out) {
    out.push_back('{');
    // Each row needs a fresh writer, since its comma flag starts anew with every object. The order
    // of the calls below is the order of the keys in the output.
    ObjectWriter w{out};
    w.text("sym", row.sym);
    w.optional_text("name", row.name);
    w.number("last", row.last);
    w.optional_number("chg", row.chg);
    w.number("vol", row.vol);
    w.optional_number("rvol", row.rvol);
    w.optional_number("float", row.float_);
    w.optional_number("gap", row.gap);
    w.number("hod", row.hod);
    w.number("hodc", row.hodc);
    w.number("dvol", row.dvol);
    w.optional_number("mcap", row.mcap);
    w.optional_text("sector", row.sector);
    w.number("tc", row.tc);
    w.number("vpm", row.vpm);
    out.push_back('}');
}

void encode_ah_row(const AhRow& row, std::string& out) {
    out.push_back('{');
    ObjectWriter w{out};
    w.text("sym", row.sym);
    w.optional_text("name", row.name);
    w.number("last", row.last);
    w.number("prev", row.prev);
    w.number("chg", row.chg);
    w.number("vol", row.vol);
    w.number("dvol", row.dvol);
    out.push_back('}');
}

std::string encode_ws_message(const WsMessage& message) {
    std::string out;
    struct Visitor {
        std::string& out;
        void operator()(const Snapshot& m) const { append_rows("snapshot", m.symbols, encode_symbol_row, out); }
        void operator()(const Update& m) const { append_rows("update", m.symbols, encode_symbol_row, out); }
        void operator()(const AfterHoursGainers& m) const { append_rows("afterhours", m.symbols, encode_ah_row, out); }
        void operator()(const Ping&) const { out += "{\"type\":\"ping\"}"; }
    };
    // A type added to the variant needs its own overload in Visitor, or this call does not
    // compile.
    std::visit(Visitor{out}, message);
    return out;
}

}  // namespace vornel
