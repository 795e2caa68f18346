#pragma once
// Text as the screen shows it: grapheme by grapheme (ICU's extended grapheme clusters),
// each in the columns it takes, with U+FFFD for whatever a terminal would not draw as
// itself, so that nothing is dropped unseen.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "term/text.hpp"

namespace vornel::term {

// U+FFFD, shown for a code point that is not drawn as itself.
inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// Zero-width characters (combining marks and the like) kept on one grapheme after its
// character; real text stacks two or three. More are shown as one U+FFFD after it.
inline constexpr std::size_t kMaxMarksPerGrapheme = 4;
// Longest grapheme kept whole (a family of four with its joiners is 25 bytes); what
// would make it longer is shown as one U+FFFD after it.
inline constexpr std::size_t kMaxGraphemeBytes = 32;

struct GraphemeBreaks;

// One grapheme as shown: its text and its columns (1 or 2).
struct ShownGrapheme {
    std::string text;
    int width = 1;
};

// Columns U+FFFD takes: it is itself an East Asian ambiguous character.
int replacement_width(AmbiguousAs ambiguous);

// Reads a text grapheme by grapheme as the screen shows it:
// - an emoji sequence (an emoji with U+FE0F, with a skin tone modifier, emoji joined by
//   zero width joiners, a keycap, a flag of two regional indicators, a tag sequence) is
//   one grapheme, two columns wide;
// - a character and the combining marks after it are one grapheme, as wide as its
//   characters (ambiguous ones by `ambiguous`), split where that would pass two columns;
// - a combining mark with no character before it is shown on a space;
// - every code point that is not drawn as itself (draws_as_itself: controls, format and
//   default-ignorable characters outside an emoji sequence, noncharacters, unassigned
//   code points, a lone regional indicator) and every invalid byte is a U+FFFD of its own,
//   before the grapheme it stood in front of, else after the grapheme it stood in.
// Texts beyond 1 GiB are read up to there.
class GraphemeReader {
public:
    explicit GraphemeReader(std::string_view text, AmbiguousAs ambiguous = AmbiguousAs::Narrow);
    ~GraphemeReader();
    GraphemeReader(const GraphemeReader&) = delete;
    GraphemeReader& operator=(const GraphemeReader&) = delete;

    // The next grapheme into `out`; false at the end of the text.
    bool next(ShownGrapheme& out);

private:
    // The grapheme being put together.
    struct Building {
        std::string text;
        int width = 0;
        char32_t last = 0;          // the last code point taken into it
        std::size_t marks = 0;      // zero-width characters taken
        bool pictographic = false;  // starts with an emoji that joiners and tags may follow
        bool emoji = false;         // an emoji sequence: two columns
        bool joined = false;        // ends in a zero width joiner: an emoji must follow
        bool half_flag = false;     // a regional indicator waiting for its pair
        bool cut_short = false;     // parts were left out: one U+FFFD is owed for them
    };
    enum class Take : std::uint8_t { Joined, Owed, Replaced, Starts };

    std::size_t cluster_end_after(std::size_t pos);
    Take take(char32_t c, std::size_t after);
    void start(char32_t c);
    void finish(ShownGrapheme& out);
    void replacement(ShownGrapheme& out) const;

    std::string_view text_;
    AmbiguousAs ambiguous_;
    std::size_t pos_ = 0;
    std::size_t cluster_end_ = 0;
    std::size_t owed_ = 0;  // U+FFFD to show after the grapheme being built
    Building building_;
    GraphemeBreaks* breaks_ = nullptr;  // ICU's break iterator over the text, set up when first needed
};

// Columns the text takes, grapheme by grapheme as GraphemeReader shows it.
std::size_t display_width(std::string_view text, AmbiguousAs ambiguous = AmbiguousAs::Narrow);

// The longest start of `text` of at most `max_bytes` bytes that ends between two
// graphemes: a cut never splits a character, an accent from its letter or a flag in half.
std::string_view cut_at_grapheme(std::string_view text, std::size_t max_bytes);

// The ASCII character a terminal that draws ambiguous characters two columns wide is
// given for a frame or mark character ("─" as "-", "●" as "*"); empty for any other.
std::string_view narrow_stand_in(std::string_view grapheme);

}  // namespace vornel::term
