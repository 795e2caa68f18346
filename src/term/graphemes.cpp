#include "term/graphemes.hpp"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace vornel::term {

// ICU's grapheme break iterator over one text. Opening one costs far more than a frame
// of text, so each thread keeps those it opened for the next reader.
struct GraphemeBreaks {
    UBreakIterator* iterator = nullptr;
    UText text = UTEXT_INITIALIZER;

    GraphemeBreaks() = default;
    GraphemeBreaks(const GraphemeBreaks&) = delete;
    GraphemeBreaks& operator=(const GraphemeBreaks&) = delete;
    ~GraphemeBreaks() {
        ubrk_close(iterator);
        utext_close(&text);
    }
};

namespace {

// ICU's offsets are int32_t: longer texts are read up to here.
constexpr std::size_t kLongestText = std::size_t{1} << 30;

constexpr char32_t kZeroWidthJoiner = 0x200D;
constexpr char32_t kTextPresentation = 0xFE0E;
constexpr char32_t kEmojiPresentation = 0xFE0F;

struct BreaksPool {
    std::vector<std::unique_ptr<GraphemeBreaks>> free;
};
thread_local BreaksPool breaks_pool;

// An iterator set to `text`, or null when ICU cannot give one (then every code point
// counts as a grapheme of its own).
GraphemeBreaks* lease_breaks(std::string_view text) {
    std::unique_ptr<GraphemeBreaks> breaks;
    if (!breaks_pool.free.empty()) {
        breaks = std::move(breaks_pool.free.back());
        breaks_pool.free.pop_back();
    } else {
        breaks = std::make_unique<GraphemeBreaks>();
        UErrorCode status = U_ZERO_ERROR;
        breaks->iterator = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
        if (U_FAILURE(status)) return nullptr;
    }
    UErrorCode status = U_ZERO_ERROR;
    utext_openUTF8(&breaks->text, text.data(), static_cast<std::int64_t>(text.size()), &status);
    ubrk_setUText(breaks->iterator, &breaks->text, &status);
    if (U_FAILURE(status)) return nullptr;
    return breaks.release();
}

void give_back(GraphemeBreaks* breaks) {
    if (breaks != nullptr) breaks_pool.free.emplace_back(breaks);
}

bool has(char32_t c, UProperty property) { return u_hasBinaryProperty(static_cast<UChar32>(c), property) != 0; }
bool is_regional_indicator(char32_t c) { return c >= 0x1F1E6 && c <= 0x1F1FF; }
bool is_emoji_modifier(char32_t c) { return c >= 0x1F3FB && c <= 0x1F3FF; }
bool is_tag(char32_t c) { return c >= 0xE0020 && c <= 0xE007F; }
bool is_pictographic(char32_t c) { return c >= 0xA9 && has(c, UCHAR_EXTENDED_PICTOGRAPHIC); }
std::size_t utf8_length(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

// True when a grapheme ends after the code point that ends at `end`, before the next
// one, without asking ICU: at the end of the text, and before ASCII, which never joins
// what stands before it (but for a line feed after a carriage return, and anything
// after a prepended concatenation mark).
bool ends_before_ascii(std::string_view text, std::size_t end, char32_t c) {
    if (end >= text.size()) return true;
    if (static_cast<unsigned char>(text[end]) >= 0x80 || c == U'\r') return false;
    return c < 0x80 || u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_GRAPHEME_CLUSTER_BREAK) != U_GCB_PREPEND;
}

}  // namespace

int replacement_width(AmbiguousAs ambiguous) { return ambiguous == AmbiguousAs::Wide ? 2 : 1; }

GraphemeReader::GraphemeReader(std::string_view text, AmbiguousAs ambiguous)
    : text_(text.substr(0, std::min(text.size(), kLongestText))), ambiguous_(ambiguous) {}

GraphemeReader::~GraphemeReader() { give_back(breaks_); }

std::size_t GraphemeReader::cluster_end_after(std::size_t pos) {
    std::size_t end = pos;
    const char32_t c = next_code_point(text_, end);
    if (ends_before_ascii(text_, end, c)) return end;
    if (breaks_ == nullptr) breaks_ = lease_breaks(text_);
    if (breaks_ == nullptr) return end;
    const std::int32_t next = ubrk_following(breaks_->iterator, static_cast<std::int32_t>(pos));
    return next == UBRK_DONE || static_cast<std::size_t>(next) <= pos ? end : static_cast<std::size_t>(next);
}

void GraphemeReader::start(char32_t c) {
    Building fresh;
    fresh.text.swap(building_.text);  // keeps what the text had allocated
    fresh.text.clear();
    building_ = std::move(fresh);
    if (char_width(c) == 0) {
        // A combining mark with nothing to sit on.
        building_.text.push_back(' ');
        append_utf8(building_.text, c);
        building_.width = 1;
        building_.marks = 1;
        building_.last = c;
        return;
    }
    append_utf8(building_.text, c);
    building_.width = char_width(c, ambiguous_);
    building_.last = c;
    building_.pictographic = is_pictographic(c);
    building_.half_flag = is_regional_indicator(c);
}

GraphemeReader::Take GraphemeReader::take(char32_t c, std::size_t after) {
    // The code point after `c` within the same grapheme, or 0.
    auto following = [&] {
        std::size_t pos = after;
        return after < cluster_end_ ? next_code_point(text_, pos) : char32_t{0};
    };
    Building& b = building_;
    if (b.text.empty()) {
        if (is_regional_indicator(c)) return is_regional_indicator(following()) ? Take::Starts : Take::Replaced;
        if (!draws_as_itself(c)) return Take::Replaced;
        // A zero-width character with nothing before it is shown on a space; one that would
        // not join the space (a Hangul vowel or final without its initial) has no place.
        if (char_width(c) == 0 &&
            u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_GRAPHEME_CLUSTER_BREAK) != U_GCB_EXTEND)
            return Take::Replaced;
        return Take::Starts;
    }
    // Room for `bytes` more bytes; where there is none the rest is owed as one U+FFFD.
    auto fits = [&](std::size_t bytes) { return b.text.size() + bytes <= kMaxGraphemeBytes; };
    auto cut_short = [&] {
        if (b.cut_short) return Take::Joined;
        b.cut_short = true;
        return Take::Owed;
    };
    auto join = [&](bool emoji) {
        append_utf8(b.text, c);
        b.last = c;
        b.emoji = b.emoji || emoji;
        return Take::Joined;
    };
    const std::size_t length = utf8_length(c);
    if (b.joined) {
        b.joined = false;
        return fits(length) ? join(true) : cut_short();
    }
    if (b.half_flag) {
        b.half_flag = false;
        if (is_regional_indicator(c)) return join(true);
    }
    if (c == kEmojiPresentation || c == kTextPresentation) {
        if (!has(b.last, UCHAR_EMOJI) || !fits(length)) return Take::Owed;
        return join(c == kEmojiPresentation);
    }
    if (c == kZeroWidthJoiner) {
        const char32_t next = following();
        if (!b.pictographic || !is_pictographic(next)) return Take::Owed;
        if (!fits(length + utf8_length(next))) return cut_short();
        b.joined = true;
        return join(false);
    }
    if (is_emoji_modifier(c)) {
        if (!has(b.last, UCHAR_EMOJI_MODIFIER_BASE)) return Take::Starts;
        return fits(length) ? join(true) : cut_short();
    }
    if (is_tag(c)) {
        if (!b.pictographic) return Take::Owed;
        return fits(length) ? join(true) : cut_short();
    }
    if (!draws_as_itself(c)) return Take::Owed;
    // U+FFFD, for an invalid byte or as it came, stands alone.
    if (c == U'\uFFFD') return Take::Starts;
    const int width = char_width(c, ambiguous_);
    if (width == 0) {
        if (b.marks >= kMaxMarksPerGrapheme || !fits(length)) return cut_short();
        ++b.marks;
        return join(false);
    }
    // A spacing character inside a grapheme (a spacing vowel sign): part of it while the
    // grapheme stays within two columns, else the start of the next.
    if (b.emoji || b.width + width > 2 || !fits(length)) return Take::Starts;
    b.width += width;
    return join(false);
}

void GraphemeReader::finish(ShownGrapheme& out) {
    out.text.swap(building_.text);
    building_.text.clear();
    int width = building_.emoji ? 2 : std::clamp(building_.width, 1, 2);
    if (ambiguous_ == AmbiguousAs::Wide && !narrow_stand_in(out.text).empty()) width = 1;
    out.width = width;
}

void GraphemeReader::replacement(ShownGrapheme& out) const {
    out.text.assign(kReplacementCharacter);
    out.width = replacement_width(ambiguous_);
}

bool GraphemeReader::next(ShownGrapheme& out) {
    for (;;) {
        if (owed_ > 0 && building_.text.empty()) {
            --owed_;
            replacement(out);
            return true;
        }
        if (pos_ >= cluster_end_) {
            if (!building_.text.empty()) {
                finish(out);
                return true;
            }
            if (pos_ >= text_.size()) return false;
            // Printable ASCII before ASCII or the end is a grapheme of its own: the usual case.
            const auto byte = static_cast<unsigned char>(text_[pos_]);
            if (byte >= 0x20 && byte < 0x7F &&
                (pos_ + 1 == text_.size() || static_cast<unsigned char>(text_[pos_ + 1]) < 0x80)) {
                out.text.assign(1, static_cast<char>(byte));
                out.width = 1;
                cluster_end_ = ++pos_;
                return true;
            }
            cluster_end_ = cluster_end_after(pos_);
        }
        std::size_t after = pos_;
        const char32_t c = next_code_point(text_, after);
        switch (take(c, after)) {
            case Take::Joined: pos_ = after; break;
            case Take::Owed:
                ++owed_;
                pos_ = after;
                break;
            case Take::Replaced:
                pos_ = after;
                replacement(out);
                return true;
            case Take::Starts:
                if (!building_.text.empty()) {
                    // `c` is read again once the grapheme before it and its owed U+FFFD are out.
                    finish(out);
                    return true;
                }
                start(c);
                pos_ = after;
                break;
        }
    }
}

std::size_t display_width(std::string_view text, AmbiguousAs ambiguous) {
    std::size_t width = 0;
    GraphemeReader reader(text, ambiguous);
    ShownGrapheme grapheme;
    while (reader.next(grapheme)) width += static_cast<std::size_t>(grapheme.width);
    return width;
}

std::string_view cut_at_grapheme(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    GraphemeBreaks* breaks = lease_breaks(text.substr(0, std::min(text.size(), kLongestText)));
    std::size_t end = 0;
    if (breaks != nullptr && max_bytes < kLongestText) {
        // ICU takes an offset inside a character as its start: start there.
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
        auto offset = static_cast<std::int32_t>(max_bytes);
        U8_SET_CP_START(bytes, 0, offset);
        if (ubrk_isBoundary(breaks->iterator, offset) != 0) {
            end = static_cast<std::size_t>(offset);
        } else if (const std::int32_t before = ubrk_preceding(breaks->iterator, offset); before != UBRK_DONE) {
            end = static_cast<std::size_t>(before);
        }
    } else {
        // Without ICU: the last whole code point.
        for (std::size_t pos = 0; pos < max_bytes;) {
            next_code_point(text, pos);
            if (pos <= max_bytes) end = pos;
        }
    }
    give_back(breaks);
    return text.substr(0, end);
}

std::string_view narrow_stand_in(std::string_view grapheme) {
    static constexpr std::pair<std::string_view, std::string_view> kNarrow[] = {
        {"\u250C", "+"}, {"\u2510", "+"}, {"\u2514", "+"}, {"\u2518", "+"}, {"\u2502", "|"}, {"\u2500", "-"},
        {"\u25CF", "*"}, {"\u25B2", "^"}, {"\u25BC", "v"}, {"\u2191", "^"}, {"\u2193", "v"}, {"\u00B7", "."},
    };
    if (grapheme.size() < 2) return {};
    for (const auto& [wide, narrow] : kNarrow)
        if (grapheme == wide) return narrow;
    return {};
}

}  // namespace vornel::term
