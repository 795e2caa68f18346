#include "feed/json_string.hpp"

#include <cstdint>

#include <unicode/utf8.h>

namespace vornel {

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < length) {
        const int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (c < 0) {
                    // U+FFFD for each ill-formed byte.
                    for (int32_t k = start; k < i; ++k) out += "\xEF\xBF\xBD";
                } else if (c < 0x20) {
                    out += "\\u00";
                    out.push_back(kHex[c >> 4]);
                    out.push_back(kHex[c & 0xF]);
                } else {
                    out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
                }
        }
    }
    out.push_back('"');
}

}  // namespace vornel
