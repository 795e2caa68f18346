/*
 * Prints terminal events as one-line text, so a failed gtest comparison names the key or mouse
 * action. The overload for Event visits the variant and passes the held value to the overload for
 * its type, so each alternative needs one.
 */
#pragma once
// Readable event texts for test failure messages.
#include <ostream>

#include "term/event.hpp"

namespace vornel::term {

inline std::ostream& operator<<(std::ostream& os, const KeyEvent& k) {
    // Indexed by the numeric value of KeyCode, so the order must match the enumerators; F gets its
    // number appended, as in F5.
    static constexpr const char* kNames[] = {"Char",   "Backspace", "Enter",  "Tab",    "BackTab", "Esc",
                                             "Up",     "Down",      "Left",   "Right",  "Home",    "End",
                                             "PageUp", "PageDown",  "Insert", "Delete", "F"};
    os << "Key{" << kNames[static_cast<int>(k.code)];
    if (k.code == KeyCode::Char) os << " U+" << std::hex << static_cast<std::uint32_t>(k.ch) << std::dec;
    if (k.code == KeyCode::F) os << int(k.fn);
    if (k.has(kShift)) os << " +shift";
    if (k.has(kAlt)) os << " +alt";
    if (k.has(kControl)) os << " +ctrl";
    if (k.kind != KeyKind::Press) os << (k.kind == KeyKind::Repeat ? " repeat" : " release");
    return os << "}";
}

inline std::ostream& operator<<(std::ostream& os, const MouseEvent& m) {
    return os << "Mouse{kind " << int(m.kind) << " button " << int(m.button) << " at " << m.column << "," << m.row
              << " mods " << int(m.modifiers) << "}";
}
inline std::ostream& operator<<(std::ostream& os, const ResizeEvent&) { return os << "Resize{}"; }
inline std::ostream& operator<<(std::ostream& os, const FocusEvent& f) {
    return os << "Focus{" << (f.gained ? "gained" : "lost") << "}";
}
inline std::ostream& operator<<(std::ostream& os, const PasteEvent& p) {
    os << "Paste{";
    // Unsigned, so that a byte such as 0xC3 is not sign-extended and prints as \xc3. Hex is sticky
    // on a stream, hence the return to dec.
    for (unsigned char c : p.text) {
        if (c >= 0x20 && c < 0x7F) os << c;
        else os << "\\x" << std::hex << int(c) << std::dec;
    }
    return os << "}";
}
inline std::ostream& operator<<(std::ostream& os, const Event& e) {
    std::visit([&](const auto& v) { os << v; }, e);
    return os;
}

}  // namespace vornel::term
