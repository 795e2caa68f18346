#include "term/text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

namespace vornel::term {

char32_t next_code_point(std::string_view s, std::size_t& pos) {
    // ICU's offsets are int32_t: a longer text is stepped through a window of it.
    constexpr std::size_t kWindow = 1u << 30;
    const std::string_view rest = s.substr(pos, std::min(s.size() - pos, kWindow));
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(rest.data());
    std::int32_t i = 0;
    UChar32 c = 0;
    U8_NEXT_OR_FFFD(bytes, i, static_cast<std::int32_t>(rest.size()), c);
    // ICU steps over the whole ill-formed part; one byte at a time keeps every bad byte
    // visible to the callers that count or cut bytes.
    if (c == 0xFFFD && !(i == 3 && rest.starts_with("\xEF\xBF\xBD"))) i = 1;
    pos += static_cast<std::size_t>(i);
    return static_cast<char32_t>(c);
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

bool is_bidi_control(char32_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool draws_as_itself(char32_t c) {
    if (c < 0x7F) return c >= 0x20;
    if (is_control(c)) return false;
    const auto ch = static_cast<UChar32>(c);
    switch (static_cast<UCharCategory>(u_charType(ch))) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
        case U_UNASSIGNED:
        case U_SURROGATE: return false;
        default: break;
    }
    return !u_hasBinaryProperty(ch, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) &&
           !u_hasBinaryProperty(ch, UCHAR_NONCHARACTER_CODE_POINT) && !is_bidi_control(c);
}

int char_width(char32_t c, AmbiguousAs ambiguous) {
    if (c < 0x7F) return c < 0x20 ? 0 : 1;
    if (is_control(c)) return 0;
    const auto ch = static_cast<UChar32>(c);
    const auto category = static_cast<UCharCategory>(u_charType(ch));
    if (category == U_NON_SPACING_MARK || category == U_ENCLOSING_MARK || category == U_FORMAT_CHAR) return 0;
    if (c == 0x200B) return 0;  // zero width space
    // Hangul vowel and final jamo join the initial before them into one syllable.
    const auto syllable = u_getIntPropertyValue(ch, UCHAR_HANGUL_SYLLABLE_TYPE);
    if (syllable == U_HST_VOWEL_JAMO || syllable == U_HST_TRAILING_JAMO) return 0;
    const auto eaw = u_getIntPropertyValue(ch, UCHAR_EAST_ASIAN_WIDTH);
    if (eaw == U_EA_WIDE || eaw == U_EA_FULLWIDTH) return 2;
    if (eaw == U_EA_AMBIGUOUS && ambiguous == AmbiguousAs::Wide) return 2;
    return 1;
}

void append_utf8(std::string& out, char32_t c) {
    // Only Unicode scalar values have a UTF-8 form; anything else is written as U+FFFD.
    const bool scalar = c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
    std::uint8_t bytes[U8_MAX_LENGTH];
    std::int32_t length = 0;
    U8_APPEND_UNSAFE(bytes, length, static_cast<UChar32>(scalar ? c : U'\uFFFD'));
    out.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
}

}  // namespace vornel::term
