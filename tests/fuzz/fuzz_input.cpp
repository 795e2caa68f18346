// Feeds the terminal input decoder arbitrary bytes in arbitrary pieces and checks:
// the pieces never change the events; no key carries a control character, surrogate
// or out-of-range code point as its character; every event consumed at least one
// byte; pastes stay within their cap and are valid UTF-8; nothing is left pending
// after a flush.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "term/input_decoder.hpp"
#include "term/text.hpp"

namespace {

using vornel::term::Event;
using vornel::term::InputDecoder;

void check(bool ok) {
    if (!ok) std::abort();
}

bool valid_utf8(std::string_view s) {
    for (std::size_t pos = 0; pos < s.size();) {
        const std::size_t start = pos;
        const char32_t c = vornel::term::next_code_point(s, pos);
        if (c == U'\uFFFD' && s.substr(start, pos - start) != "\xEF\xBF\xBD") return false;
    }
    return true;
}

void check_event(const Event& event) {
    if (const auto* key = std::get_if<vornel::term::KeyEvent>(&event)) {
        if (key->code == vornel::term::KeyCode::Char) {
            check(!vornel::term::is_control(key->ch));
            check(key->ch <= 0x10FFFF);
            check(key->ch < 0xD800 || key->ch > 0xDFFF);
        }
        if (key->code == vornel::term::KeyCode::F) check(key->fn >= 1 && key->fn <= 20);
        check((key->modifiers & ~0x7) == 0);
    } else if (const auto* paste = std::get_if<vornel::term::PasteEvent>(&event)) {
        // Each kept byte becomes at most the three bytes of U+FFFD.
        check(paste->text.size() <= 3 * InputDecoder::kMaxPaste);
        check(valid_utf8(paste->text));
    }
}

std::vector<Event> drain(InputDecoder& decoder) {
    std::vector<Event> out;
    while (auto e = decoder.pop()) out.push_back(std::move(*e));
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // The first byte seeds the piece sizes; the rest is the input.
    unsigned seed = data[0];
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

    InputDecoder whole;
    whole.push(bytes);
    whole.flush();
    check(!whole.pending());
    const std::vector<Event> expected = drain(whole);
    check(expected.size() <= bytes.size());
    for (const Event& e : expected) check_event(e);

    InputDecoder pieces;
    std::vector<Event> got;
    for (std::size_t i = 0; i < bytes.size();) {
        seed = seed * 1103515245u + 12345u;
        const std::size_t n = 1 + (seed >> 16) % 7;
        pieces.push(bytes.substr(i, n));
        i += n;
        // Pop between pieces too, as the reader does.
        for (Event& e : drain(pieces)) got.push_back(std::move(e));
    }
    pieces.flush();
    for (Event& e : drain(pieces)) got.push_back(std::move(e));
    check(got == expected);
    return 0;
}
