// Feeds arbitrary bytes as a feed text to the screen's text layer, both ways of laying out
// ambiguous characters, and checks: every cell the buffer writes reads back as the one
// grapheme it holds; a hidden cell only follows a two-column one; what set_stringn writes
// takes the columns display_width counts when it fits; a cut at any byte count ends between
// graphemes (the graphemes of the cut start those of the text); and the bytes the surface
// sends hold no control character but the escapes it writes itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "term/buffer.hpp"
#include "term/graphemes.hpp"
#include "term/surface.hpp"

namespace {

using namespace vornel::term;

void check(bool ok) {
    if (!ok) std::abort();
}

std::vector<ShownGrapheme> graphemes_of(std::string_view text, AmbiguousAs ambiguous) {
    std::vector<ShownGrapheme> out;
    GraphemeReader reader(text, ambiguous);
    ShownGrapheme g;
    while (reader.next(g)) {
        check(g.width == 1 || g.width == 2);
        check(!g.text.empty() && g.text.size() <= kMaxGraphemeBytes + 3);
        out.push_back(g);
    }
    return out;
}

void check_buffer(const Buffer& buf, AmbiguousAs ambiguous) {
    const Rect a = buf.area();
    for (std::uint16_t y = a.y; y < a.bottom(); ++y)
        for (std::uint16_t x = a.x; x < a.right(); ++x) {
            const std::string& symbol = buf.at(x, y).symbol;
            if (symbol.empty()) {
                check(x > a.x && !buf.at(std::uint16_t(x - 1), y).symbol.empty());
                continue;
            }
            const std::vector<ShownGrapheme> back = graphemes_of(symbol, ambiguous);
            check(back.size() == 1 && back[0].text == symbol);
            const bool hidden_next = x + 1 < a.right() && buf.at(std::uint16_t(x + 1), y).symbol.empty();
            check(back[0].width == (hidden_next ? 2 : 1));
        }
}

void check_bytes(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c == 0x1b) {
            check(i + 1 < bytes.size() && bytes[i + 1] == '[');  // only CSI sequences of its own
            continue;
        }
        check(c >= 0x20 && c != 0x7f);
        if (c == 0xc2 && i + 1 < bytes.size()) check(static_cast<unsigned char>(bytes[i + 1]) >= 0xa0);  // no C1
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // The first byte gives the column the text starts at and how many it may take.
    const auto start = static_cast<std::uint16_t>(data[0] % 16);
    const std::size_t room = data[0] / 16 * 3;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    for (const AmbiguousAs ambiguous : {AmbiguousAs::Narrow, AmbiguousAs::Wide}) {
        const std::vector<ShownGrapheme> shown = graphemes_of(text, ambiguous);
        std::size_t columns = 0;
        for (const ShownGrapheme& g : shown) columns += static_cast<std::size_t>(g.width);
        check(columns == display_width(text, ambiguous));

        Buffer buf(Rect{0, 0, 48, 2});
        buf.set_ambiguous(ambiguous);
        buf.set_stringn(0, 1, "\xe4\xbd\xa0\xe5\xa5\xbd\xe4\xbd\xa0\xe5\xa5\xbd", 99, Style{});  // wide ones to overwrite
        const std::uint16_t end = buf.set_stringn(start, 1, text, room, Style{});
        if (columns <= room && start + columns <= 48) check(end == start + columns);
        check(end <= start + room);
        check_buffer(buf, ambiguous);

        Surface surface(-1);
        surface.set_profile(TerminalProfile{Background::Dark, ColorDepth::TrueColor,
                                            ambiguous == AmbiguousAs::Wide ? AmbiguousWidth::Wide : AmbiguousWidth::Narrow});
        surface.begin_frame(Size{48, 2}).set_stringn(start, 0, text, room, Style{});
        check_bytes(surface.finish_frame());
        surface.begin_frame(Size{48, 2}).set_stringn(0, 0, text, 48, Style{});
        check_bytes(surface.finish_frame());
    }
    for (std::size_t max = 0; max <= text.size() && max < 64; ++max) {
        const std::string_view cut = cut_at_grapheme(text, max);
        check(cut.size() <= max && text.substr(0, cut.size()) == cut);
        const std::vector<ShownGrapheme> part = graphemes_of(cut, AmbiguousAs::Narrow);
        const std::vector<ShownGrapheme> whole = graphemes_of(text, AmbiguousAs::Narrow);
        check(part.size() <= whole.size());
        for (std::size_t i = 0; i < part.size(); ++i) check(part[i].text == whole[i].text);
    }
    return 0;
}
