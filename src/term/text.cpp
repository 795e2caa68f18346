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

int char_width(char32_t c) {
    if (c < 0x7F) return c < 0x20 ? 0 : 1;
    if (is_control(c)) return 0;
    const auto ch = static_cast<UChar32>(c);
    const auto category = static_cast<UCharCategory>(u_charType(ch));
    if (category == U_NON_SPACING_MARK || category == U_ENCLOSING_MARK || category == U_FORMAT_CHAR) return 0;
    if (c == 0x200B || (c >= 0x1160 && c <= 0x11FF)) return 0;  // zero width space, Hangul medial vowels
    const auto eaw = u_getIntPropertyValue(ch, UCHAR_EAST_ASIAN_WIDTH);
    if (eaw == U_EA_WIDE || eaw == U_EA_FULLWIDTH) return 2;
    return 1;
}

namespace {

constexpr char32_t kZeroWidthJoiner = 0x200D;
constexpr char32_t kEmojiPresentation = 0xFE0F;

bool is_emoji_modifier(char32_t c) { return c >= 0x1F3FB && c <= 0x1F3FF; }
bool is_regional_indicator(char32_t c) { return c >= 0x1F1E6 && c <= 0x1F1FF; }
bool is_emoji(char32_t c) {
    return c >= 0xA9 && (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_EMOJI) ||
                         u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_EXTENDED_PICTOGRAPHIC));
}

}  // namespace

bool is_emoji_sequence(std::string_view grapheme) {
    std::size_t pos = 0;
    if (grapheme.empty()) return false;
    const char32_t first = next_code_point(grapheme, pos);
    if (is_regional_indicator(first)) return pos < grapheme.size() && is_regional_indicator(next_code_point(grapheme, pos));
    if (!is_emoji(first)) return false;
    bool joiner = false;
    while (pos < grapheme.size()) {
        const char32_t c = next_code_point(grapheme, pos);
        if (c == kEmojiPresentation || is_emoji_modifier(c) || (joiner && is_emoji(c))) return true;
        joiner = c == kZeroWidthJoiner;
    }
    return false;
}

bool joins_grapheme(std::string_view grapheme, char32_t c) {
    if (grapheme.empty()) return false;
    std::size_t pos = 0;
    const char32_t first = next_code_point(grapheme, pos);
    if (is_emoji_modifier(c))
        return u_hasBinaryProperty(static_cast<UChar32>(first), UCHAR_EMOJI_MODIFIER_BASE) && pos == grapheme.size();
    if (is_regional_indicator(c)) return is_regional_indicator(first) && pos == grapheme.size();
    char32_t last = first;
    while (pos < grapheme.size()) last = next_code_point(grapheme, pos);
    return last == kZeroWidthJoiner && is_emoji(first) && is_emoji(c);
}

int grapheme_width(std::string_view grapheme) {
    if (is_emoji_sequence(grapheme)) return 2;
    int width = 0;
    for (std::size_t pos = 0; pos < grapheme.size();) width += char_width(next_code_point(grapheme, pos));
    return width;
}

bool has_ambiguous_width(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t c = next_code_point(text, pos);
        if (c >= 0xA1 && u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_EAST_ASIAN_WIDTH) == U_EA_AMBIGUOUS)
            return true;
    }
    return false;
}

std::size_t display_width(std::string_view text) {
    // Graphemes as Buffer forms them: zero-width characters and emoji parts join the one before.
    std::size_t width = 0;
    std::string grapheme;
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t c = next_code_point(text, pos);
        if (!grapheme.empty() && (char_width(c) == 0 || joins_grapheme(grapheme, c))) {
            append_utf8(grapheme, c);
            continue;
        }
        width += static_cast<std::size_t>(grapheme_width(grapheme));
        grapheme.clear();
        append_utf8(grapheme, c);
    }
    return width + static_cast<std::size_t>(grapheme_width(grapheme));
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
