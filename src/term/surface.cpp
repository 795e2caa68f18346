#include "term/surface.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <utility>

#include "term/text.hpp"

namespace vornel::term {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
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

void move_cursor(std::string& out, unsigned x, unsigned y) {
    out += "\x1b[";
    append_number(out, y + 1);
    out += ';';
    append_number(out, x + 1);
    out += 'H';
}

// Narrow stand-ins for the ambiguous characters of the frame and the marks, for a
// terminal that draws ambiguous characters two columns wide.
std::string_view narrow_equivalent(std::string_view symbol) {
    static constexpr std::pair<std::string_view, std::string_view> kNarrow[] = {
        {"\u250C", "+"}, {"\u2510", "+"}, {"\u2514", "+"}, {"\u2518", "+"}, {"\u2502", "|"}, {"\u2500", "-"},
        {"\u25CF", "*"}, {"\u25B2", "^"}, {"\u25BC", "v"}, {"\u2191", "^"}, {"\u2193", "v"}, {"\u00B7", "."},
    };
    for (const auto& [wide, narrow] : kNarrow)
        if (symbol == wide) return narrow;
    return {};
}

// What a cell puts on the screen and how many columns that takes. A cell's symbol is
// one grapheme written by Buffer; anything else found there (controls, invalid UTF-8,
// more than two columns) is shown as U+FFFD rather than sent to the terminal.
struct Glyph {
    std::string_view text;
    int width;  // 0 for the hidden half of a wide character
    // Terminals may disagree on its width: the next cell is placed by an absolute move.
    bool uncertain = false;
};

Glyph glyph_of(const std::string& symbol, std::string& scratch, AmbiguousWidth ambiguous) {
    if (symbol.size() == 1) {
        const unsigned char c = static_cast<unsigned char>(symbol[0]);
        if (c >= 0x20 && c < 0x7F) return {symbol, 1};
        return {kReplacement, 1};
    }
    if (symbol.empty()) return {{}, 0};
    for (std::size_t pos = 0; pos < symbol.size();) {
        const std::size_t start = pos;
        const char32_t c = next_code_point(symbol, pos);
        const bool invalid = c == U'\uFFFD' && symbol.compare(start, pos - start, kReplacement) != 0;
        if (invalid || is_control(c)) return {kReplacement, 1};
    }
    const int width = grapheme_width(symbol);
    if (width == 0) {
        // A lone combining mark would join the cell before: give it a base.
        scratch = " ";
        scratch += symbol;
        return {scratch, 1};
    }
    if (width > 2) return {kReplacement, 1};
    if (ambiguous == AmbiguousWidth::Wide)
        if (const std::string_view narrow = narrow_equivalent(symbol); !narrow.empty()) return {narrow, 1};
    const bool uncertain = is_emoji_sequence(symbol) || (ambiguous != AmbiguousWidth::Narrow && has_ambiguous_width(symbol));
    return {symbol, width, uncertain};
}

int width_of(const Cell& cell) {
    std::string scratch;
    return glyph_of(cell.symbol, scratch, AmbiguousWidth::Narrow).width;
}

}  // namespace

std::string diff_bytes(const Buffer& previous, const Buffer& next, const TerminalProfile& profile) {
    const Rect area = next.area();
    const bool same_area = previous.area() == area;
    const Cell blank;
    std::string out;
    std::string scratch;
    Pen pen;
    bool cursor_known = false;
    unsigned cursor_x = 0, cursor_y = 0;
    for (unsigned y = area.y; y < unsigned(area.y) + area.height; ++y) {
        int to_skip = 0;      // hidden halves of a wide character just written
        int invalidated = 0;  // cells a wide character (old or new) covered: rewrite them
        for (unsigned x = area.x; x < unsigned(area.x) + area.width; ++x) {
            const Cell& cell = next.at(std::uint16_t(x), std::uint16_t(y));
            const Cell& old = same_area ? previous.at(std::uint16_t(x), std::uint16_t(y)) : blank;
            Glyph glyph = glyph_of(cell.symbol, scratch, profile.ambiguous);
            const int old_width = width_of(old);
            const bool write = to_skip == 0 && (cell != old || invalidated > 0);
            if (write) {
                if (glyph.width == 0) glyph = {" ", 1};  // a half without its wide character
                if (glyph.width == 2 && x + 1 >= unsigned(area.x) + area.width) glyph = {kReplacement, 1};
                if (!cursor_known || cursor_y != y || cursor_x != x) move_cursor(out, x, y);
                set_pen(out, pen, themed_cell(cell, profile));
                if (glyph.uncertain && glyph.width == 2) {
                    // Blank both columns first: where the terminal draws it one column
                    // wide, the second shows a blank, not what was there before.
                    out += "  ";
                    move_cursor(out, x, y);
                }
                out += glyph.text;
                cursor_known = !glyph.uncertain;
                cursor_x = x + unsigned(glyph.width);
                cursor_y = y;
                to_skip = glyph.width - 1;
            } else {
                to_skip = std::max(0, to_skip == 0 ? glyph.width - 1 : to_skip - 1);
            }
            invalidated = std::max(0, std::max({glyph.width, old_width, invalidated}) - 1);
            // Where the terminal drew it otherwise, the cell after it is wrong too: rewrite
            // it, placed by an absolute move.
            if (write && glyph.uncertain) invalidated = std::max(invalidated, glyph.width);
        }
    }
    if (!pen.is_default()) out += kResetStyle;
    return out;
}

Surface::Surface() : Surface(STDOUT_FILENO) {}

Surface::Surface(int fd) : fd_(fd) {}

Buffer& Surface::begin_frame(Size size) {
    const Rect area{0, 0, size.cols, size.rows};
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

void Surface::invalidate() { full_redraw_ = true; }

}  // namespace vornel::term
