#include "state/search.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/stringpiece.h>

#include <algorithm>
#include <cstdint>

namespace vornel {
namespace {

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - ('a' - 'A')) : c; }

}  // namespace

// ICU's full mapping for any text that is not plain ASCII (where it equals the ASCII
// mapping).
void append_upper(std::string_view text, std::string& out) {
    if (is_ascii(text)) {
        out.reserve(out.size() + text.size());
        for (const char c : text) out += ascii_upper(c);
        return;
    }
    if (text.size() > static_cast<std::size_t>(INT32_MAX)) {  // beyond ICU's length type: keep unmapped
        out.append(text);
        return;
    }
    icu::StringByteSink<std::string> sink(&out);
    UErrorCode error = U_ZERO_ERROR;
    // "" is the root locale: no language-specific rules such as Turkish dotted i.
    icu::CaseMap::utf8ToUpper("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink, nullptr, error);
    if (U_FAILURE(error)) out.append(text);  // only on allocation failure; keep the text unmapped
}

std::string to_upper(std::string_view text) {
    std::string out;
    append_upper(text, out);
    return out;
}

PairBits byte_pair_bits(std::string_view text) {
    PairBits bits;
    for (std::size_t i = 1; i < text.size(); ++i) {
        const std::uint32_t pair =
            std::uint32_t{static_cast<unsigned char>(text[i - 1])} << 8 | static_cast<unsigned char>(text[i]);
        const std::uint32_t bit = (pair * 0x9E3779B1u) >> 25;  // the top seven bits of a multiplicative hash
        (bit < 64 ? bits.low : bits.high) |= std::uint64_t{1} << (bit % 64);
    }
    return bits;
}

Search prepare_search(std::string_view search_query) {
    Search search{to_upper(search_query), {}};
    search.pairs = byte_pair_bits(search.query);
    return search;
}

bool search_matches(Search& search, std::string_view sym, std::optional<std::string_view> name) {
    const std::string_view query = search.query;
    if (query.empty() || sym.find(query) != std::string_view::npos) return true;
    if (!name) return false;
    const std::string_view text = *name;
    // One branch-free pass upper-cases ASCII letters into the scratch buffer and
    // notes any byte beyond ASCII; only such names go through ICU.
    std::string& upper = search.scratch;
    upper.assign(text);
    unsigned char seen = 0;
    for (char& c : upper) {
        const auto byte = static_cast<unsigned char>(c);
        seen |= byte;
        c = static_cast<char>(byte - (static_cast<unsigned char>(byte - 'a') < 26 ? 'a' - 'A' : 0));
    }
    if (seen & 0x80) {
        upper.clear();
        append_upper(text, upper);
    }
    return std::string_view(upper).find(query) != std::string_view::npos;
}

bool search_matches_upper(const Search& search, std::string_view sym, std::optional<std::string_view> upper_name) {
    const std::string_view query = search.query;
    if (query.empty() || sym.find(query) != std::string_view::npos) return true;
    return upper_name && upper_name->find(query) != std::string_view::npos;
}

}  // namespace vornel
