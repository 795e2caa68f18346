#pragma once
// UTF-8 stepping and display width of characters (from ICU's Unicode tables, never the C locale).
#include <cstddef>
#include <string>
#include <string_view>

namespace vornel::term {

// Decodes the code point at `pos` and advances `pos` past it. An invalid or cut
// sequence yields U+FFFD and advances by one byte.
char32_t next_code_point(std::string_view text, std::size_t& pos);

// Columns the character takes: 2 for wide (East Asian wide/full-width), 0 for
// combining marks, format characters and controls, 1 otherwise.
int char_width(char32_t c);

// True for C0/C1 controls and DEL: never written to the terminal.
bool is_control(char32_t c);

// True for the bidirectional formatting characters (marks, embeddings, overrides and
// isolates): a terminal that applies the bidirectional algorithm could reorder the rest
// of the line around them, so they are never written either.
bool is_bidi_control(char32_t c);

// Columns the text takes, grapheme by grapheme (grapheme_width), as Buffer lays it out.
std::size_t display_width(std::string_view text);

// Emoji presentation: a grapheme with U+FE0F, a zero width joiner, an emoji modifier or
// a pair of regional indicators (a flag). Such a grapheme is two columns wide, though
// terminals that do not know the sequence may draw it otherwise.
bool is_emoji_sequence(std::string_view grapheme);
// True when `c` continues the grapheme `grapheme` beyond what zero-width characters do:
// an emoji modifier after an emoji, anything after a zero width joiner, the second
// regional indicator of a flag.
bool joins_grapheme(std::string_view grapheme, char32_t c);
// Columns one grapheme takes: 2 for an emoji sequence, else the sum of char_width.
int grapheme_width(std::string_view grapheme);
// True when the text holds an East Asian ambiguous character (box drawing, "●", "·"
// and the like), which terminals draw one or two columns wide by their settings.
bool has_ambiguous_width(std::string_view text);

// Appends the UTF-8 form of `c`; a surrogate or a value beyond U+10FFFF as U+FFFD.
void append_utf8(std::string& out, char32_t c);

}  // namespace vornel::term
