#include "term/surface.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <utility>

#include "term/graphemes.hpp"

namespace vornel::term {

namespace {

constexpr std::string_view kReplacement = kReplacementCharacter;
constexpr std::string_view kResetStyle = "\x1b[0m";
constexpr std::string_view kClearScreen = "\x1b[2J";

// The colours and attributes the terminal currently draws with.
struct Pen {
    Color fg;
    Color bg;
    bool bold = false;
    bool underlined = false;

    bool matches(const Cell& c) const { return fg == c.fg && bg == c.bg && bold == c.bold && underlined == c.underlined; }
    bool is_default() const { return *this == Pen{}; }
    friend bool operator==(const Pen&, const Pen&) = default;
};

void append_number(std::string& out, unsigned value) {
    char digits[12];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

void append_param(std::string& params, std::string_view p) {
    if (!params.empty()) params += ';';
    params += p;
}

void append_color(std::string& params, const Color& c, bool foreground) {
    if (!params.empty()) params += ';';
    switch (c.kind) {
        case Color::Kind::Default: params += foreground ? "39" : "49"; return;
        case Color::Kind::Indexed:
            params += foreground ? "38;5;" : "48;5;";
            append_number(params, c.index);
            return;
        case Color::Kind::Rgb:
            params += foreground ? "38;2;" : "48;2;";
            append_number(params, c.r);
            params += ';';
            append_number(params, c.g);
            params += ';';
            append_number(params, c.b);
            return;
    }
}

// One SGR sequence that takes the pen to the cell's style; nothing when it is there already.
void set_pen(std::string& out, Pen& pen, const Cell& cell) {
    if (pen.matches(cell)) return;
    std::string params;
    // Attributes can only be removed all together.
    if ((pen.bold && !cell.bold) || (pen.underlined && !cell.underlined)) {
        // Code 0 also drops the colours, so the pen goes back to the default and they are sent
        // again below: going from bold red to plain red gives ESC[0;38;5;1m.
        params = "0";
        pen = Pen{};
    }
    if (cell.bold && !pen.bold) append_param(params, "1");
    if (cell.underlined && !pen.underlined) append_param(params, "4");
    if (cell.fg != pen.fg) append_color(params, cell.fg, true);
    if (cell.bg != pen.bg) append_color(params, cell.bg, false);
    out += "\x1b[";
    out += params;
    out += 'm';
    pen = Pen{cell.fg, cell.bg, cell.bold, cell.underlined};
}

// CUP counts from 1 and takes the row first: x 4, y 2 becomes ESC[3;5H.
void move_cursor(std::string& out, unsigned x, unsigned y) {
    out += "\x1b[";
    append_number(out, y + 1);
    out += ';';
    append_number(out, x + 1);
    out += 'H';
}

// What a cell puts on the screen and how many columns that takes.
struct Glyph {
    std::string_view text;
    int width;  // 1 or 2
    // Not ASCII: a terminal may judge its width otherwise than the buffer did.
    bool uncertain = false;
    // The most columns a terminal could give it: two per code point.
    int widest = 1;
};

// Columns the buffer gave the cell at (x, y): 0 for the hidden half of a wide character,
// 2 for one whose next cell is its hidden half, else 1.
int laid_out_width(const Buffer& buffer, unsigned x, unsigned y) {
    const Cell& cell = buffer.at(std::uint16_t(x), std::uint16_t(y));
    if (cell.symbol.empty()) return 0;
    const bool hidden_next = x + 1 < unsigned(buffer.area().x) + buffer.area().width &&
                             buffer.at(std::uint16_t(x + 1), std::uint16_t(y)).symbol.empty();
    return hidden_next ? 2 : 1;
}

bool is_regional_indicator(char32_t c) { return c >= 0x1F1E6 && c <= 0x1F1FF; }

int code_points(std::string_view text) {
    return static_cast<int>(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// The glyph of a cell that the buffer laid out `width` columns wide. A cell's symbol is
// one grapheme as Buffer writes it; anything else found there (controls, invalid UTF-8,
// more than one grapheme, a width other than its layout's) is shown as U+FFFD rather
// than sent to the terminal. `scratch` keeps the text shown where it is not the symbol.
Glyph glyph_of(const std::string& symbol, int width, AmbiguousAs ambiguous, ShownGrapheme& scratch) {
    if (symbol.size() == 1) {
        const auto c = static_cast<unsigned char>(symbol[0]);
        if (c >= 0x20 && c < 0x7F && width == 1) return {symbol, 1};
    } else if (!symbol.empty()) {
        std::size_t end = 0;
        const char32_t c = next_code_point(symbol, end);
        if (end == symbol.size() && c != U'\uFFFD' && draws_as_itself(c) && !is_regional_indicator(c)) {
            // One code point, the usual case (frame characters, CJK): no grapheme to read.
            if (ambiguous == AmbiguousAs::Wide)
                if (const std::string_view narrow = narrow_stand_in(symbol); !narrow.empty()) return {narrow, 1};
            if (char_width(c, ambiguous) == width) return {symbol, width, true, 2};
        }
        ShownGrapheme extra;
        GraphemeReader reader(symbol, ambiguous);
        if (reader.next(scratch) && !reader.next(extra) && scratch.width == width) {
            if (ambiguous == AmbiguousAs::Wide)
                if (const std::string_view narrow = narrow_stand_in(scratch.text); !narrow.empty()) return {narrow, 1};
            return {scratch.text, width, true, std::max(width, 2 * code_points(scratch.text))};
        }
    }
    if (replacement_width(ambiguous) <= width) return {kReplacement, replacement_width(ambiguous), true, 2};
    return {"?", 1};
}

}  // namespace

std::string diff_bytes(const Buffer& previous, const Buffer& next, const TerminalProfile& profile) {
    const Rect area = next.area();
    const bool same_area = previous.area() == area;
    const AmbiguousAs ambiguous = profile.ambiguous == AmbiguousWidth::Wide ? AmbiguousAs::Wide : AmbiguousAs::Narrow;
    const Cell blank;
    std::string out;
    ShownGrapheme scratch;
    Pen pen;
    bool cursor_known = false;
    unsigned cursor_x = 0, cursor_y = 0;
    for (unsigned y = area.y; y < unsigned(area.y) + area.height; ++y) {
        const unsigned row_end = unsigned(area.x) + area.width;
        unsigned covered_until = area.x;  // the hidden half of the glyph just written
        unsigned rewrite_until = area.x;  // cells a glyph (old or new) may have reached: rewrite them
        for (unsigned x = area.x; x < row_end; ++x) {
            if (x < covered_until) continue;
            const Cell& cell = next.at(std::uint16_t(x), std::uint16_t(y));
            const Cell& old = same_area ? previous.at(std::uint16_t(x), std::uint16_t(y)) : blank;
            const int width = laid_out_width(next, x, y);
            const int old_width = same_area ? laid_out_width(previous, x, y) : 1;
            if (cell == old && width == old_width && x >= rewrite_until) continue;
            // A hidden half without its wide character shows a blank.
            const Glyph glyph = width == 0 ? Glyph{" ", 1} : glyph_of(cell.symbol, width, ambiguous, scratch);
            if (!cursor_known || cursor_y != y || cursor_x != x) move_cursor(out, x, y);
            set_pen(out, pen, themed_cell(cell, profile));
            if (glyph.uncertain && glyph.width == 2) {
                // Blank both columns first: where the terminal draws it one column wide,
                // the second shows a blank, not what was there before.
                out += "  ";
                move_cursor(out, x, y);
            }
            out += glyph.text;
            // After a grapheme that is not ASCII the next cell is placed by an absolute
            // move, and the cells a terminal that drew it wider may have covered are
            // written again: a width disagreement never shifts or hides what follows.
            cursor_known = !glyph.uncertain;
            cursor_x = x + unsigned(glyph.width);
            cursor_y = y;
            covered_until = x + unsigned(glyph.width);
            rewrite_until = std::max({rewrite_until, x + unsigned(std::max(width, old_width)), x + unsigned(glyph.widest)});
        }
    }
    if (!pen.is_default()) out += kResetStyle;
    return out;
}

Surface::Surface() : Surface(STDOUT_FILENO) {}

Surface::Surface(int fd) : fd_(fd) {}

Buffer& Surface::begin_frame(Size size) {
    const Rect area{0, 0, size.cols, size.rows};
    // Text is laid out as this terminal draws ambiguous characters.
    current_.set_ambiguous(profile_.ambiguous == AmbiguousWidth::Wide ? AmbiguousAs::Wide : AmbiguousAs::Narrow);
    if (area != current_.area()) {
        current_.resize(area);
        previous_.resize(area);
        full_redraw_ = true;
    } else {
        current_.reset();
    }
    return current_;
}

std::string Surface::finish_frame() {
    std::string out;
    if (full_redraw_) {
        out += kBeginUpdate;
        out += kHideCursor;
        out += kResetStyle;
        out += kClearScreen;
        out += diff_bytes(Buffer(current_.area()), current_, profile_);
        out += kEndUpdate;
        full_redraw_ = false;
    } else {
        std::string changes = diff_bytes(previous_, current_, profile_);
        if (!changes.empty()) {
            out.reserve(changes.size() + kBeginUpdate.size() + kEndUpdate.size());
            out += kBeginUpdate;
            out += changes;
            out += kEndUpdate;
        }
    }
    std::swap(previous_, current_);
    return out;
}

Status Surface::end_frame() {
    const std::string bytes = finish_frame();
    if (bytes.empty()) return Ok{};
    return write_all(fd_, bytes);
}

// Writes nothing itself; the flag stays set until finish_frame has built the full redraw.
void Surface::invalidate() { full_redraw_ = true; }

}  // namespace vornel::term
