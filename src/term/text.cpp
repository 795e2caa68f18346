/*
 * Steps through UTF-8 text and tells how many terminal columns it takes. next_code_point is the
 * one decoder: display_width calls it until the position reaches the end and adds up char_width of
 * each result, while append_utf8 encodes in the other direction. No function keeps state between
 * calls; the position belongs to the caller.
 */
#include "term/text.hpp"

#include <unicode/uchar.h>

namespace vornel::term {

// `pos` must be below the size of `s`, since the first byte is read before any length test.
char32_t next_code_point(std::string_view s, std::size_t& pos) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b0 = byte(pos);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    int len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    // The lead byte gives the length and its own payload bits; `min` is the smallest value that
    // needs that length. C3 A9 gives len 2 and cp 3, then (3 << 6) | 0x29 = 0xE9.
    if ((b0 & 0xE0) == 0xC0) { len = 2; cp = b0 & 0x1F; min = 0x80; }
    else if ((b0 & 0xF0) == 0xE0) { len = 3; cp = b0 & 0x0F; min = 0x800; }
    else if ((b0 & 0xF8) == 0xF0) { len = 4; cp = b0 & 0x07; min = 0x10000; }
    else { ++pos; return U'\uFFFD'; }
    if (pos + len > s.size()) { ++pos; return U'\uFFFD'; }
    for (int i = 1; i < len; ++i) {
        const unsigned char b = byte(pos + i);
        // Stepping over the lead byte alone keeps the byte that broke the sequence: E2 41 gives
        // U+FFFD, then 'A'.
        if ((b & 0xC0) != 0x80) { ++pos; return U'\uFFFD'; }
        cp = (cp << 6) | (b & 0x3F);
    }
    // Overlong forms are refused here: C0 80 decodes to 0, below its minimum of 0x80.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) { ++pos; return U'\uFFFD'; }
    pos += len;
    return cp;
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

bool is_bidi_control(char32_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

int char_width(char32_t c) {
    if (c < 0x7F) return c < 0x20 ? 0 : 1;
    if (is_control(c)) return 0;
    const auto ch = static_cast<UChar32>(c);
    const auto category = static_cast<UCharCategory>(u_charType(ch));
    // Must come before the width lookup: some combining marks, such as U+3099, are also listed as
    // East Asian wide and would count as 2.
    if (category == U_NON_SPACING_MARK || category == U_ENCLOSING_MARK || category == U_FORMAT_CHAR) return 0;
    if (c == 0x200B || (c >= 0x1160 && c <= 0x11FF)) return 0;  // zero width space, Hangul medial vowels
    const auto eaw = u_getIntPropertyValue(ch, UCHAR_EAST_ASIAN_WIDTH);
    if (eaw == U_EA_WIDE || eaw == U_EA_FULLWIDTH) return 2;
    return 1;
}

std::size_t display_width(std::string_view text) {
    std::size_t width = 0;
    for (std::size_t pos = 0; pos < text.size();) width += static_cast<std::size_t>(char_width(next_code_point(text, pos)));
    return width;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace vornel::term
