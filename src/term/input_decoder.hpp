#pragma once
// Turns the terminal's input bytes into events. Pure: no I/O and no clock. The
// terminal's replies to queries (OSC ... BEL or ST, device attributes CSI ? ... c,
// cursor position CSI row ; col R) are recognised and dropped, never keys. Bytes may
// arrive split anywhere; the events are the same as for one push of all of them.
// Only an ESC that nothing follows is ambiguous; the reader resolves it by calling
// flush() once no byte came for a short while.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "term/event.hpp"

namespace vornel::term {

class InputDecoder {
public:
    // Longest control sequence kept; a longer one is swallowed whole, unread.
    static constexpr std::size_t kMaxSequence = 64;
    // Longest bracketed paste kept; bytes beyond it are dropped (the end marker is still found).
    static constexpr std::size_t kMaxPaste = std::size_t{64} * 1024;

    void push(std::string_view bytes);
    // The next decoded event, in order.
    std::optional<Event> pop();

    // True while bytes are held that the next byte (or a flush) decides: an ESC, an
    // unfinished sequence or UTF-8 character, or a paste without its end marker.
    bool pending() const;
    bool in_paste() const { return state_ == State::Paste; }
    // No more bytes are coming soon: a lone ESC becomes Esc, ESC '[' and ESC 'O'
    // become Alt+'[' and Alt+'O', an unfinished paste is delivered as it is, and any
    // other unfinished sequence or character is dropped.
    void flush();

private:
    enum class State : std::uint8_t {
        Ground,
        Escape,     // after ESC
        Csi,        // after ESC '['
        Ss3,        // after ESC 'O'
        LinuxFn,    // after ESC '[' '[' (Linux console F1-F5)
        X10Mouse,   // after ESC '[' 'M': three raw bytes
        Utf8,       // inside a multi-byte character
        Paste,      // between ESC[200~ and ESC[201~
        Osc,        // after ESC ']': a terminal's reply, up to BEL or ESC '\\'
        OscEscape,  // an ESC inside it: '\\' ends it, anything else starts afresh
    };

    void feed(unsigned char byte);
    void ground(unsigned char byte, std::uint8_t modifiers);
    void utf8(unsigned char byte);
    void csi(unsigned char byte);
    void finish_csi(unsigned char final_byte);
    void ss3(unsigned char byte);
    void x10_mouse(unsigned char byte);
    void paste(unsigned char byte);
    void osc(unsigned char byte);
    void end_paste();
    void emit(Event event);

    State state_ = State::Ground;
    std::deque<Event> events_;
    // The sequence being read: CSI parameter and intermediate bytes, SS3 digits or X10 bytes.
    std::string sequence_;
    bool sequence_overflow_ = false;
    // UTF-8 character being read.
    char32_t code_point_ = 0;
    std::uint8_t utf8_left_ = 0;
    unsigned char utf8_low_ = 0x80, utf8_high_ = 0xBF;  // allowed range of the next continuation byte
    std::uint8_t utf8_modifiers_ = 0;
    // Bracketed paste being read, and how much of the end marker has been matched.
    std::string paste_;
    std::size_t paste_end_matched_ = 0;
};

}  // namespace vornel::term
