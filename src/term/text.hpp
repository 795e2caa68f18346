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

// Sum of char_width over the text.
std::size_t display_width(std::string_view text);

void append_utf8(std::string& out, char32_t c);

}  // namespace vornel::term
