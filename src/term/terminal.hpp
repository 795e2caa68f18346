#pragma once
// The controlling terminal: its size, raw mode, the full-screen switch and plain output.
#include <cstdint>
#include <string_view>

#include "result.hpp"

namespace vornel::term {

struct Size {
    std::uint16_t cols = 0;
    std::uint16_t rows = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

// The window size of the terminal on standard output (standard input when output is
// not a terminal). 0x0 is a valid answer and is handed back as such.
Result<Size> terminal_size();

// Alternate screen, then mouse reporting: button, button-motion and any-motion
// tracking in the extended (1015) and SGR (1006) encodings.
inline constexpr std::string_view kEnterScreen = "\x1b[?1049h\x1b[?1000h\x1b[?1002h\x1b[?1003h\x1b[?1015h\x1b[?1006h";
// The cursor to the first column of the last row (a row beyond the screen is taken as
// its last) and one index (ESC D: down a line, scrolling at the bottom, whatever the
// tty's output mode), so that where the alternate screen is ignored (GNU
// screen's default) the frame scrolls up one line and the prompt comes below it; then
// the main screen back, then mouse reporting off in the reverse order.
inline constexpr std::string_view kLeaveScreen =
    "\x1b[9999;1H\x1b"
    "D\x1b[?1049l\x1b[?1006l\x1b[?1015l\x1b[?1003l\x1b[?1002l\x1b[?1000l";
inline constexpr std::string_view kShowCursor = "\x1b[?25h";
inline constexpr std::string_view kHideCursor = "\x1b[?25l";

// Raw mode on standard input, as cfmakeraw sets it (no echo, no line editing, no
// signal keys). The mode found before is kept for disable_raw_mode and for the crash
// handler. Calling it while raw mode is on applies raw mode again (after the process
// was stopped and the shell changed the mode) and keeps the first saved mode.
Status enable_raw_mode();
// Puts the saved mode back; nothing to do when raw mode is off.
Status disable_raw_mode();
bool raw_mode_enabled();

// Writes every byte, retrying after EINTR, short writes and EAGAIN.
Status write_all(int fd, std::string_view bytes);

// Writes kEnterScreen to standard output and remembers that the screen is taken.
Status enter_screen();
// Writes kLeaveScreen then kShowCursor to standard output.
Status leave_screen();

// The program's start: raw mode on, then the enter sequence.
Status open_full_screen();
// The program's quit: raw mode off, then the leave sequence and the visible cursor.
// Safe to call when the screen was never opened (does only what is needed).
Status close_full_screen();
// After SIGCONT: raw mode and the enter sequence again. The caller then invalidates
// its Surface so the next frame redraws everything.
Status take_over_terminal();

// Restores the terminal from a signal handler: async-signal-safe calls only (one
// write of a constant string that ends a half-written frame, resets colours, leaves
// the alternate screen, turns mouse reporting off and shows the cursor; then
// tcsetattr to the saved mode). Does nothing for parts that were not switched on.
void emergency_restore() noexcept;

}  // namespace vornel::term
