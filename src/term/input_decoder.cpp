#include "term/input_decoder.hpp"

#include <algorithm>
#include <array>

#include "term/text.hpp"

namespace vornel::term {

namespace {

constexpr unsigned char kEsc = 0x1B;
constexpr std::string_view kPasteEnd = "\x1b[201~";
constexpr std::uint32_t kNumberLimit = 1'000'000;  // parameters saturate here; no overflow

// One numeric parameter of a control sequence with its first sub-parameter ("5:3").
struct Param {
    std::uint32_t value = 0;
    std::uint32_t sub = 0;
    bool present = false;
};

// Parses "1;5:3" style parameters. False for anything else (markers, intermediates,
// too many fields): such a sequence is swallowed.
bool parse_params(std::string_view text, std::array<Param, 8>& params, std::size_t& count) {
    // For "1;5:3" the result is count 2, a first value of 1, and a second with value 5 and sub 3.
    // Empty text succeeds with count 0. The digits add to what `params` already holds, so callers
    // pass a fresh array.
    count = 0;
    if (text.empty()) return true;
    count = 1;
    std::size_t sub_index = 0;  // 0 in the main value, 1 in the first sub-parameter, ...
    for (const char c : text) {
        Param& p = params[count - 1];
        if (c >= '0' && c <= '9') {
            const auto digit = std::uint32_t(c - '0');
            if (sub_index == 0) {
                // The largest intermediate value is 1,000,000 * 10 + 9, which fits in 32 bits.
                p.value = std::min(kNumberLimit, p.value * 10 + digit);
                p.present = true;
            } else if (sub_index == 1) {
                // Digits of a third or later sub-parameter are read but not stored.
                p.sub = std::min(kNumberLimit, p.sub * 10 + digit);
            }
        } else if (c == ';') {
            // A ninth field has no slot in the array, so the whole sequence is refused.
            if (count == params.size()) return false;
            ++count;
            sub_index = 0;
        } else if (c == ':') {
            ++sub_index;
        } else {
            return false;
        }
    }
    return true;
}

// xterm modifier parameter: 1 + (shift 1 | alt 2 | control 4 | meta 8).
std::uint8_t modifiers_from(const Param& p) {
    // 0 stands for a missing parameter and 1 for no modifiers; returning here also keeps the
    // subtraction from wrapping. A 6 gives bits 5, which is Shift with Control.
    if (p.value <= 1) return 0;
    const std::uint32_t bits = p.value - 1;
    // The modifier constants have the same bit values as the parameter, so a mask is enough. Meta
    // is reported as Alt and higher bits are dropped.
    std::uint8_t out = static_cast<std::uint8_t>(bits & (kShift | kAlt | kControl));
    if (bits & 8) out |= kAlt;
    return out;
}

// The event type is the sub-parameter of the modifier field: "1;5:3" is a release with Control
// held. A missing or other value counts as a press.
KeyKind kind_from(const Param& p) {
    if (p.sub == 2) return KeyKind::Repeat;
    if (p.sub == 3) return KeyKind::Release;
    return KeyKind::Press;
}

KeyEvent key(KeyCode code, std::uint8_t modifiers, KeyKind kind = KeyKind::Press) {
    KeyEvent k = code_key(code, modifiers);
    k.kind = kind;
    return k;
}

KeyEvent function_key(std::uint8_t n, std::uint8_t modifiers, KeyKind kind = KeyKind::Press) {
    KeyEvent k = key(KeyCode::F, modifiers, kind);
    k.fn = n;
    return k;
}

// Keys ending in a letter: arrows, Home/End, F1-F4. nullopt for other letters.
std::optional<KeyEvent> letter_key(unsigned char final_byte, std::uint8_t modifiers, KeyKind kind) {
    switch (final_byte) {
        case 'A': return key(KeyCode::Up, modifiers, kind);
        case 'B': return key(KeyCode::Down, modifiers, kind);
        case 'C': return key(KeyCode::Right, modifiers, kind);
        case 'D': return key(KeyCode::Left, modifiers, kind);
        case 'H': return key(KeyCode::Home, modifiers, kind);
        case 'F': return key(KeyCode::End, modifiers, kind);
        case 'P': return function_key(1, modifiers, kind);
        case 'Q': return function_key(2, modifiers, kind);
        case 'R': return function_key(3, modifiers, kind);
        case 'S': return function_key(4, modifiers, kind);
        default: return std::nullopt;
    }
}

// Keys of the form ESC [ n ~.
std::optional<KeyEvent> tilde_key(std::uint32_t n, std::uint8_t modifiers, KeyKind kind) {
    switch (n) {
        case 1:
        case 7: return key(KeyCode::Home, modifiers, kind);
        case 2: return key(KeyCode::Insert, modifiers, kind);
        case 3: return key(KeyCode::Delete, modifiers, kind);
        case 4:
        case 8: return key(KeyCode::End, modifiers, kind);
        case 5: return key(KeyCode::PageUp, modifiers, kind);
        case 6: return key(KeyCode::PageDown, modifiers, kind);
        case 11:
        case 12:
        case 13:
        case 14:
        case 15: return function_key(static_cast<std::uint8_t>(n - 10), modifiers, kind);
        case 17:
        case 18:
        case 19:
        case 20:
        case 21: return function_key(static_cast<std::uint8_t>(n - 11), modifiers, kind);
        case 23:
        case 24:
        case 25:
        case 26: return function_key(static_cast<std::uint8_t>(n - 12), modifiers, kind);
        case 28:
        case 29: return function_key(static_cast<std::uint8_t>(n - 13), modifiers, kind);
        case 31:
        case 32:
        case 33:
        case 34: return function_key(static_cast<std::uint8_t>(n - 14), modifiers, kind);
        default: return std::nullopt;
    }
}

// Terminals count columns and rows from 1. A 0 stays 0 instead of wrapping, and large values stop
// at 65535.
std::uint16_t zero_based(std::uint32_t one_based) {
    if (one_based == 0) return 0;
    return static_cast<std::uint16_t>(std::min<std::uint32_t>(one_based - 1, 0xFFFF));
}

// The button byte of every mouse encoding (without the +32 of X10 and URXVT).
std::optional<MouseEvent> mouse_event(std::uint32_t cb, std::uint32_t x, std::uint32_t y, bool released) {
    if (cb & 128) return std::nullopt;  // extra buttons 8-11: recognised, not reported
    MouseEvent m;
    m.column = zero_based(x);
    m.row = zero_based(y);
    if (cb & 4) m.modifiers |= kShift;
    if (cb & 8) m.modifiers |= kAlt;
    if (cb & 16) m.modifiers |= kControl;
    const std::uint8_t button = static_cast<std::uint8_t>(cb & 3);
    if (cb & 64) {
        constexpr MouseKind kWheel[] = {MouseKind::ScrollUp, MouseKind::ScrollDown, MouseKind::ScrollLeft,
                                        MouseKind::ScrollRight};
        m.kind = kWheel[button];
    } else if (cb & 32) {
        m.kind = button == 3 ? MouseKind::Moved : MouseKind::Drag;
        m.button = button == 3 ? 0 : button;
    } else if (released || button == 3) {
        m.kind = MouseKind::Up;
        m.button = button == 3 ? 0 : button;
    } else {
        m.kind = MouseKind::Down;
        m.button = button;
    }
    return m;
}

// Invalid UTF-8 becomes U+FFFD; everything else is kept as it is.
std::string repair_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t pos = 0; pos < bytes.size();) append_utf8(out, next_code_point(bytes, pos));
    return out;
}

}  // namespace

// Bytes are handled singly, so it does not matter where a read happened to cut a sequence or a
// character.
void InputDecoder::push(std::string_view bytes) {
    for (const char c : bytes) feed(static_cast<unsigned char>(c));
}

// Returns events in the order they were decoded, and nullopt once the queue is empty.
std::optional<Event> InputDecoder::pop() {
    if (events_.empty()) return std::nullopt;
    Event e = std::move(events_.front());
    events_.pop_front();
    return e;
}

// True in the middle of a sequence, a character or a paste, and also after a lone ESC, which stays
// undecided until another byte or `flush` arrives.
bool InputDecoder::pending() const { return state_ != State::Ground; }

void InputDecoder::emit(Event event) { events_.push_back(std::move(event)); }

void InputDecoder::feed(unsigned char byte) {
    switch (state_) {
        case State::Ground: ground(byte, 0); return;
        case State::Escape:
            state_ = State::Ground;
            if (byte == '[') {
                state_ = State::Csi;
                sequence_.clear();
                sequence_overflow_ = false;
            } else if (byte == ']') {
                state_ = State::Osc;
                sequence_.clear();
            } else if (byte == 'O') {
                state_ = State::Ss3;
                sequence_.clear();
                sequence_overflow_ = false;
            } else if (byte == kEsc) {
                // The first ESC stands alone; the second may start a sequence.
                emit(code_key(KeyCode::Esc));
                state_ = State::Escape;
            } else {
                ground(byte, kAlt);
            }
            return;
        case State::Csi: csi(byte); return;
        case State::Ss3: ss3(byte); return;
        case State::LinuxFn:
            state_ = State::Ground;
            if (byte >= 'A' && byte <= 'E') {
                emit(function_key(static_cast<std::uint8_t>(byte - 'A' + 1), 0));
            } else if (byte < 0x40 || byte > 0x7E) {
                feed(byte);  // not a final byte: the sequence was malformed, the byte is read afresh
            }
            return;
        case State::X10Mouse: x10_mouse(byte); return;
        case State::Utf8: utf8(byte); return;
        case State::Paste: paste(byte); return;
        case State::Osc: osc(byte); return;
        case State::OscEscape:
            state_ = State::Ground;
            if (byte != '\\') {
                // The reply was cut short; the ESC starts something new.
                state_ = State::Escape;
                feed(byte);
            }
            return;
    }
}

void InputDecoder::osc(unsigned char byte) {
    // A reply starts with its number ("11;rgb:..."); anything else after ESC ']' is Alt+']'.
    if (sequence_.empty() && !(byte >= '0' && byte <= '9')) {
        state_ = State::Ground;
        emit(char_key(U']', kAlt));
        feed(byte);
        return;
    }
    sequence_ = "]";  // only whether the reply has begun is kept, never its text
    if (byte == 0x07 || byte == 0x18 || byte == 0x1A) {
        state_ = State::Ground;  // BEL ends the reply; CAN and SUB cancel it
    } else if (byte == kEsc) {
        state_ = State::OscEscape;
    }
}

void InputDecoder::ground(unsigned char byte, std::uint8_t modifiers) {
    if (byte == kEsc) {
        state_ = State::Escape;
        return;
    }
    if (byte >= 0x80) {
        // Lead byte of a UTF-8 character, with the allowed range of its first continuation byte.
        utf8_modifiers_ = modifiers;
        utf8_low_ = 0x80;
        utf8_high_ = 0xBF;
        if (byte >= 0xC2 && byte <= 0xDF) {
            utf8_left_ = 1;
            code_point_ = byte & 0x1F;
        } else if (byte >= 0xE0 && byte <= 0xEF) {
            utf8_left_ = 2;
            code_point_ = byte & 0x0F;
            if (byte == 0xE0) utf8_low_ = 0xA0;   // no overlong forms
            if (byte == 0xED) utf8_high_ = 0x9F;  // no surrogates
        } else if (byte >= 0xF0 && byte <= 0xF4) {
            utf8_left_ = 3;
            code_point_ = byte & 0x07;
            if (byte == 0xF0) utf8_low_ = 0x90;
            if (byte == 0xF4) utf8_high_ = 0x8F;  // nothing above U+10FFFF
        } else {
            return;  // a stray continuation byte or an impossible lead byte: dropped
        }
        state_ = State::Utf8;
        return;
    }
    switch (byte) {
        case 0x00: emit(char_key(U' ', modifiers | kControl)); return;
        case 0x08:
        case 0x7F: emit(code_key(KeyCode::Backspace, modifiers)); return;
        case 0x09: emit(code_key(KeyCode::Tab, modifiers)); return;
        // Enter sends CR in raw mode; LF is what Control+J sends (it falls to the letters below).
        case 0x0D: emit(code_key(KeyCode::Enter, modifiers)); return;
        default: break;
    }
    if (byte <= 0x1A) {
        emit(char_key(char32_t(U'a' + byte - 1), modifiers | kControl));
    } else if (byte >= 0x1C && byte <= 0x1F) {
        emit(char_key(char32_t(U'4' + byte - 0x1C), modifiers | kControl));
    } else {
        emit(char_key(char32_t(byte), modifiers));
    }
}

void InputDecoder::utf8(unsigned char byte) {
    if (byte < utf8_low_ || byte > utf8_high_) {
        // The character is cut short: drop it and read this byte afresh.
        state_ = State::Ground;
        feed(byte);
        return;
    }
    code_point_ = (code_point_ << 6) | (byte & 0x3F);
    // The narrowed range applies to the first continuation byte only; the rest may be anything
    // from 0x80 to 0xBF.
    utf8_low_ = 0x80;
    utf8_high_ = 0xBF;
    if (--utf8_left_ > 0) return;
    state_ = State::Ground;
    if (code_point_ >= 0x80 && code_point_ < 0xA0) return;  // C1 controls are not text
    emit(char_key(code_point_, utf8_modifiers_));
}

void InputDecoder::csi(unsigned char byte) {
    if (byte >= 0x20 && byte <= 0x3F) {
        if (sequence_.size() < kMaxSequence) sequence_.push_back(static_cast<char>(byte));
        else sequence_overflow_ = true;
        return;
    }
    state_ = State::Ground;
    if (byte >= 0x40 && byte <= 0x7E) {
        finish_csi(byte);
    } else {
        feed(byte);  // malformed: what was read is swallowed, this byte is read afresh
    }
}

void InputDecoder::finish_csi(unsigned char final_byte) {
    if (sequence_overflow_) return;
    const std::string_view text = sequence_;
    if (text.empty()) {
        switch (final_byte) {
            case 'M':
                state_ = State::X10Mouse;
                sequence_.clear();
                return;
            case 'I': emit(FocusEvent{true}); return;
            case 'O': emit(FocusEvent{false}); return;
            case '[': state_ = State::LinuxFn; return;
            case 'Z': emit(code_key(KeyCode::BackTab, kShift)); return;
            // rxvt: Shift+arrows
            case 'a': emit(code_key(KeyCode::Up, kShift)); return;
            case 'b': emit(code_key(KeyCode::Down, kShift)); return;
            case 'c': emit(code_key(KeyCode::Right, kShift)); return;
            case 'd': emit(code_key(KeyCode::Left, kShift)); return;
            default:
                if (auto k = letter_key(final_byte, 0, KeyKind::Press)) emit(*k);
                return;
        }
    }
    if (text.front() == '<') {
        std::array<Param, 8> p;
        std::size_t count = 0;
        if ((final_byte == 'M' || final_byte == 'm') && parse_params(text.substr(1), p, count) && count == 3)
            if (auto m = mouse_event(p[0].value, p[1].value, p[2].value, final_byte == 'm')) emit(*m);
        return;
    }
    std::array<Param, 8> p;
    std::size_t count = 0;
    if (!parse_params(text, p, count)) return;  // private markers, intermediates, replies: swallowed
    // A cursor position report (row ; column). xterm sends F3 with modifiers as
    // CSI 1 ; m R (m from 2 to 16): only that form is a key.
    if (final_byte == 'R' && count == 2 && !(p[0].value == 1 && p[1].value >= 2 && p[1].value <= 16)) return;
    const std::uint8_t modifiers = count >= 2 ? modifiers_from(p[1]) : 0;
    const KeyKind kind = count >= 2 ? kind_from(p[1]) : KeyKind::Press;
    switch (final_byte) {
        case '~':
        case '^':  // rxvt: the same keys with Control
            if (p[0].value == 200 && final_byte == '~') {
                state_ = State::Paste;
                paste_.clear();
                paste_end_matched_ = 0;
                return;
            }
            if (auto k = tilde_key(p[0].value, final_byte == '^' ? kControl : modifiers, kind)) emit(*k);
            return;
        case 'M':
            if (count == 3 && p[0].value >= 32)
                if (auto m = mouse_event(p[0].value - 32, p[1].value, p[2].value, false)) emit(*m);
            return;
        case 'Z': emit(key(KeyCode::BackTab, modifiers | kShift, kind)); return;
        default:
            if (auto k = letter_key(final_byte, modifiers, kind)) emit(*k);
            return;
    }
}

void InputDecoder::ss3(unsigned char byte) {
    if ((byte >= '0' && byte <= '9') || byte == ';') {
        if (sequence_.size() < kMaxSequence) sequence_.push_back(static_cast<char>(byte));
        else sequence_overflow_ = true;
        return;
    }
    state_ = State::Ground;
    if (byte < 0x40 || byte > 0x7E) {
        feed(byte);
        return;
    }
    if (sequence_overflow_) return;
    // An optional modifier parameter: ESC O 5 A or ESC O 1;5 A.
    std::array<Param, 8> p;
    std::size_t count = 0;
    std::uint8_t modifiers = 0;
    if (parse_params(sequence_, p, count) && count > 0) modifiers = modifiers_from(p[count - 1]);
    switch (byte) {
        case 'M':
            emit(code_key(KeyCode::Enter, modifiers));
            return;  // keypad Enter
        // rxvt: Control+arrows
        case 'a': emit(code_key(KeyCode::Up, kControl)); return;
        case 'b': emit(code_key(KeyCode::Down, kControl)); return;
        case 'c': emit(code_key(KeyCode::Right, kControl)); return;
        case 'd': emit(code_key(KeyCode::Left, kControl)); return;
        default:
            if (auto k = letter_key(byte, modifiers, KeyKind::Press)) emit(*k);
            return;
    }
}

void InputDecoder::x10_mouse(unsigned char byte) {
    if (byte < 0x20) {
        // Every byte of an X10 report is at least 32: this one is not part of it.
        state_ = State::Ground;
        feed(byte);
        return;
    }
    sequence_.push_back(static_cast<char>(byte));
    if (sequence_.size() < 3) return;
    state_ = State::Ground;
    // Each byte is sent with 32 added, and the check above keeps the subtraction from wrapping.
    // The bytes 0x20 0x21 0x22 give 0, 1, 2: a left press at column 0, row 1. The cast to
    // `unsigned char` matters for coordinates from 96 up, where a signed `char` would be negative.
    const auto b = [&](std::size_t i) { return std::uint32_t(static_cast<unsigned char>(sequence_[i])) - 32; };
    if (auto m = mouse_event(b(0), b(1), b(2), false)) emit(*m);
}

void InputDecoder::paste(unsigned char byte) {
    // Text beyond `kMaxPaste` is dropped while the end marker is still watched for, so an
    // oversized paste ends normally. Because nothing else makes `paste_` longer than the limit,
    // `room` cannot wrap.
    auto keep = [&](std::string_view bytes) {
        const std::size_t room = kMaxPaste - paste_.size();
        paste_.append(bytes.substr(0, std::min(room, bytes.size())));
    };
    // The index stays inside the marker, since a full match resets it in `end_paste`. If ESC [ 2
    // is followed by x, the three held bytes are stored as text first and then the x.
    if (byte == static_cast<unsigned char>(kPasteEnd[paste_end_matched_])) {
        if (++paste_end_matched_ == kPasteEnd.size()) end_paste();
        return;
    }
    // Not the end marker after all: what matched so far was text. ESC occurs in the
    // marker only at its start, so a mismatching ESC starts a new match.
    keep(kPasteEnd.substr(0, paste_end_matched_));
    paste_end_matched_ = 0;
    if (byte == kEsc) {
        paste_end_matched_ = 1;
        return;
    }
    const char c = static_cast<char>(byte);
    keep(std::string_view(&c, 1));
}

void InputDecoder::end_paste() {
    state_ = State::Ground;
    emit(PasteEvent{repair_utf8(paste_)});
    paste_.clear();
    paste_.shrink_to_fit();
    paste_end_matched_ = 0;
}

void InputDecoder::flush() {
    switch (state_) {
        case State::Ground: return;
        case State::Escape: emit(code_key(KeyCode::Esc)); break;
        case State::Csi:
            if (sequence_.empty() && !sequence_overflow_) emit(char_key(U'[', kAlt));
            break;
        case State::Ss3:
            if (sequence_.empty() && !sequence_overflow_) emit(char_key(U'O', kAlt));
            break;
        case State::Paste: {
            const std::size_t room = kMaxPaste - paste_.size();
            paste_.append(kPasteEnd.substr(0, std::min(room, paste_end_matched_)));
            end_paste();
            break;
        }
        case State::Osc:
            if (sequence_.empty()) emit(char_key(U']', kAlt));
            break;  // an unfinished reply is dropped
        case State::LinuxFn:
        case State::X10Mouse:
        case State::Utf8:
        case State::OscEscape: break;  // unfinished: dropped
    }
    state_ = State::Ground;
    sequence_.clear();
}

}  // namespace vornel::term
