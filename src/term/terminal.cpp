#include "term/terminal.hpp"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

#include "term/os_error.hpp"

namespace vornel::term {

namespace {

// Shared with the crash handler, which may read them at any moment: plain data set
// before the flags that publish it.
struct termios g_saved_mode;
volatile std::sig_atomic_t g_raw_enabled = 0;
volatile std::sig_atomic_t g_screen_entered = 0;

// What the crash handler writes: end a half-written frame, reset colours, leave the
// alternate screen (the cursor below the last row first) with mouse reporting off, show the cursor.
constexpr char kEmergencyText[] =
    "\x1b[?2026l\x1b[0m"
    "\x1b[9999;1H\x1b"
    "D\x1b[?1049l\x1b[?1006l\x1b[?1015l\x1b[?1003l\x1b[?1002l\x1b[?1000l"
    "\x1b[?25h";

}  // namespace

Result<Size> terminal_size() {
    struct winsize ws {};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 || ::ioctl(STDIN_FILENO, TIOCGWINSZ, &ws) == 0)
        return Size{ws.ws_col, ws.ws_row};
    return os_error("Failed to read the terminal size", errno);
}

Status enable_raw_mode() {
    if (!g_raw_enabled) {
        struct termios current;
        if (::tcgetattr(STDIN_FILENO, &current) != 0) return os_error("Failed to enable raw mode", errno);
        g_saved_mode = current;
    }
    struct termios raw = g_saved_mode;
    ::cfmakeraw(&raw);
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return os_error("Failed to enable raw mode", errno);
    g_raw_enabled = 1;
    return Ok{};
}

Status disable_raw_mode() {
    if (!g_raw_enabled) return Ok{};
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_mode) != 0) return os_error("Failed to disable raw mode", errno);
    g_raw_enabled = 0;
    return Ok{};
}

bool raw_mode_enabled() { return g_raw_enabled != 0; }

Status write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            struct pollfd p {
                fd, POLLOUT, 0
            };
            if (::poll(&p, 1, -1) < 0 && errno != EINTR) return os_error("Failed to write to the terminal", errno);
            continue;
        }
        return os_error("Failed to write to the terminal", n < 0 ? errno : EIO);
    }
    return Ok{};
}

Status enter_screen() {
    // Counted as entered before the write: a crash half-way must still leave the screen.
    g_screen_entered = 1;
    return write_all(STDOUT_FILENO, kEnterScreen);
}

Status leave_screen() {
    std::string text(kLeaveScreen);
    text += kShowCursor;
    Status written = write_all(STDOUT_FILENO, text);
    if (written) g_screen_entered = 0;
    return written;
}

Status open_full_screen() {
    if (Status raw = enable_raw_mode(); !raw) return raw;
    return enter_screen();
}

Status close_full_screen() {
    Status raw = disable_raw_mode();
    // The screen is given back even when the mode could not be restored.
    Status screen = g_screen_entered ? leave_screen() : Status{Ok{}};
    if (!raw) return raw;
    return screen;
}

Status take_over_terminal() { return open_full_screen(); }

void emergency_restore() noexcept {
    const int saved_errno = errno;
    if (g_screen_entered) {
        // One attempt only: a handler must not loop on a terminal that is gone.
        [[maybe_unused]] const ssize_t n = ::write(STDOUT_FILENO, kEmergencyText, sizeof kEmergencyText - 1);
        g_screen_entered = 0;
    }
    if (g_raw_enabled) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_mode);
        g_raw_enabled = 0;
    }
    errno = saved_errno;
}

}  // namespace vornel::term
