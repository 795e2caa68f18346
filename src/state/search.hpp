#pragma once
// The search match shared by every view: a row matches when its symbol holds
// the upper-cased query byte for byte, or else when its upper-cased name does.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vornel {

// Unicode full upper-case mapping, independent of locale ("straße" -> "STRASSE").
// Bytes that are not well-formed UTF-8 are kept as they are.
std::string to_upper(std::string_view text);
// The same mapping appended to `out`, reusing its room.
void append_upper(std::string_view text, std::string& out);

// A 128-bit summary of the pairs of adjacent bytes in a text: each pair sets one bit. A
// text that contains another has every bit of the other's summary, so a row whose texts
// lack a bit of the query's cannot match it, whatever the texts' length. (128 bits: a row's
// two texts of some 25 bytes set about a sixth of them, so a query of three letters passes
// over some 97% of the rows it cannot match.)
struct PairBits {
    std::uint64_t low = 0;
    std::uint64_t high = 0;

    // True when every bit of `part` is set here too.
    bool holds(const PairBits& part) const { return (low & part.low) == part.low && (high & part.high) == part.high; }
    PairBits operator|(const PairBits& other) const { return {low | other.low, high | other.high}; }
    friend bool operator==(const PairBits&, const PairBits&) = default;
};

PairBits byte_pair_bits(std::string_view text);

// The query of one view computation, upper-cased once, plus scratch space reused
// for the names that need upper-casing.
struct Search {
    std::string query;    // upper-cased
    std::string scratch;  // reused by search_matches
    PairBits pairs;       // byte_pair_bits(query)
};

Search prepare_search(std::string_view search_query);

// The name is upper-cased only when the symbol does not match already, and
// without ICU when it is plain ASCII.
bool search_matches(Search& search, std::string_view sym, std::optional<std::string_view> name);

// The same match for a row whose name is already upper-cased (the row table keeps each
// name so): nothing is converted or allocated.
bool search_matches_upper(const Search& search, std::string_view sym, std::optional<std::string_view> upper_name);

}  // namespace vornel
