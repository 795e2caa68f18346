/*
 * Defines the value types for terminal input and the Event variant that carries one of them.
 * InputDecoder builds keys through char_key and code_key, sets kind or fn afterwards where needed,
 * and queues the result.
 */
#pragma once
// Input events decoded from the terminal's bytes.
#include <cstdint>
#include <string>
#include <variant>

namespace vornel::term {

enum class KeyCode : std::uint8_t {
    Char,  // `ch` holds the character
    Backspace,
    Enter,
    Tab,
    BackTab,
    Esc,
    Up,
    Down,
    Left,
    Right,
    Home,
    End,
    PageUp,
    PageDown,
    Insert,
    Delete,
    F,  // function key, number in `fn`
};

// Modifier bits of `KeyEvent::modifiers`.
inline constexpr std::uint8_t kShift = 1;
inline constexpr std::uint8_t kAlt = 2;
// These bits equal xterm's modifier parameter less one, which the decoder masks directly: 6 gives
// 5, Shift and Control.
inline constexpr std::uint8_t kControl = 4;

enum class KeyKind : std::uint8_t { Press, Repeat, Release };

struct KeyEvent {
    KeyCode code = KeyCode::Char;
    // Control combinations hold the letter, not the control byte: 0x03 arrives as 'c' with
    // kControl.
    char32_t ch = 0;      // for KeyCode::Char
    std::uint8_t fn = 0;  // for KeyCode::F
    std::uint8_t modifiers = 0;
    KeyKind kind = KeyKind::Press;

    // Given several bits, true if at least one is set.
    bool has(std::uint8_t modifier) const { return (modifiers & modifier) != 0; }
    friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

inline KeyEvent char_key(char32_t ch, std::uint8_t modifiers = 0) {
    return KeyEvent{KeyCode::Char, ch, 0, modifiers, KeyKind::Press};
}
// Leaves fn at 0, so a function key needs it set afterwards.
inline KeyEvent code_key(KeyCode code, std::uint8_t modifiers = 0) {
    return KeyEvent{code, 0, 0, modifiers, KeyKind::Press};
}

enum class MouseKind : std::uint8_t { Down, Up, Drag, Moved, ScrollUp, ScrollDown, ScrollLeft, ScrollRight };

struct MouseEvent {
    MouseKind kind = MouseKind::Moved;
    // Also 0 for wheel and Moved events, so read it together with kind.
    std::uint8_t button = 0;   // 0 left, 1 middle, 2 right
    std::uint16_t column = 0;  // 0-based
    std::uint16_t row = 0;     // 0-based
    std::uint8_t modifiers = 0;
    friend bool operator==(const MouseEvent&, const MouseEvent&) = default;
};

// Carries no size; the receiver must obtain the new dimensions itself.
struct ResizeEvent {
    friend bool operator==(const ResizeEvent&, const ResizeEvent&) = default;
};
struct FocusEvent {
    bool gained = false;
    friend bool operator==(const FocusEvent&, const FocusEvent&) = default;
};
struct PasteEvent {
    std::string text;
    friend bool operator==(const PasteEvent&, const PasteEvent&) = default;
};

using Event = std::variant<KeyEvent, MouseEvent, ResizeEvent, FocusEvent, PasteEvent>;

}  // namespace vornel::term
