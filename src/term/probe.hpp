#pragma once
// Learns the terminal once, before the first frame: its background (OSC 11), whether it
// draws an East Asian ambiguous character wide (the cursor position after one), fenced
// by a primary device attributes request that every terminal answers. Answers that come
// after the wait are dropped by the input decoder like every other reply.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "result.hpp"
#include "term/profile.hpp"

namespace vornel::term {

// Background colour query, then "─" (ambiguous) written at row 2, column 1, and the
// cursor position request, then the device attributes request as the fence. The first
// frame clears the screen, the character with it.
inline constexpr std::string_view kProbeQuery =
    "\x1b]11;?\x1b\\"
    "\x1b[2;1H\xE2\x94\x80\x1b[6n"
    "\x1b[c";
// The whole wait: a terminal that answers nothing, or a slow link, gets the defaults.
inline constexpr std::chrono::milliseconds kProbeWait{200};

struct ProbeAnswers {
    std::optional<Rgb> background;               // from "OSC 11 ; rgb:r/g/b"
    std::optional<std::uint32_t> cursor_column;  // from "CSI row ; col R" (1-based)
    bool fenced = false;                         // the device attributes answer came
};

// The answers found in the bytes read so far; any other bytes (keys) are passed over.
ProbeAnswers scan_probe_answers(std::string_view bytes);
// "rgb:RRRR/GGGG/BBBB" with 1 to 4 hex digits a channel, as terminals answer OSC 11.
std::optional<Rgb> parse_x_color(std::string_view spec);

// The profile from the answers, COLORFGBG (when OSC 11 was not answered) and the depth.
TerminalProfile profile_from(const ProbeAnswers& answers, std::string_view colorfgbg, ColorDepth depth);

// Whether the wait is over: the fence came, and where a multiplexer answers the fence
// itself but passes the background query on to the terminal it runs in (GNU screen), the
// background answer too.
bool probe_done(const ProbeAnswers& answers, bool fence_answered_locally);

struct ProbeResult {
    TerminalProfile profile;
    // Every byte read while waiting, answers included, for the input decoder: keys typed
    // meanwhile are not lost, the answers are dropped there.
    std::string input;
};

// Writes kProbeQuery to `out_fd` and reads `in_fd` until probe_done or `wait` is up; the
// depth and what the answers leave open come from `env`. A failure to write or read
// ends the wait with what was learnt.
ProbeResult probe_terminal(int in_fd, int out_fd, const TerminalEnvironment& env,
                           std::chrono::milliseconds wait = kProbeWait);

}  // namespace vornel::term
