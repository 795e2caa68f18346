#pragma once
// UTF-8 stepping and display width of code points (from ICU's Unicode tables, never the C locale).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vornel::term {

// How East Asian ambiguous characters ("±", "α", "①", box drawing) are laid out: one
// column, or two where the terminal was found to draw them so.
enum class AmbiguousAs : std::uint8_t { Narrow, Wide };

// Decodes the code point at `pos` and advances `pos` past it. An invalid or cut
// sequence yields U+FFFD and advances by one byte.
char32_t next_code_point(std::string_view text, std::size_t& pos);

// Columns the code point takes on its own: 2 for wide (East Asian wide/full-width, and
// ambiguous ones where `ambiguous` says so), 0 for combining marks, Hangul vowel and
// final jamo, format characters and controls, 1 otherwise.
int char_width(char32_t c, AmbiguousAs ambiguous = AmbiguousAs::Narrow);

// True for C0/C1 controls and DEL: never written to the terminal.
bool is_control(char32_t c);

// True for the bidirectional formatting characters (marks, embeddings, overrides and
// isolates): a terminal that applies the bidirectional algorithm could reorder the rest
// of the line around them, so they are never written either.
bool is_bidi_control(char32_t c);

// False for what a terminal does not draw as a character of its own: controls, line and
// paragraph separators, format and default-ignorable characters (the bidirectional ones
// among them), noncharacters, unassigned code points and surrogates. Inside an emoji
// sequence some of them belong to it (graphemes.hpp sorts that out).
bool draws_as_itself(char32_t c);

// Appends the UTF-8 form of `c`; a surrogate or a value beyond U+10FFFF as U+FFFD.
void append_utf8(std::string& out, char32_t c);

}  // namespace vornel::term
