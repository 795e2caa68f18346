#pragma once
// The full-screen drawing surface: keeps the previous frame and writes only what changed.
#include <string>

#include "result.hpp"
#include "term/buffer.hpp"
#include "term/profile.hpp"
#include "term/terminal.hpp"

namespace vornel::term {

// Begin and end of a synchronized update: the terminal shows the frame at once.
inline constexpr std::string_view kBeginUpdate = "\x1b[?2026h";
inline constexpr std::string_view kEndUpdate = "\x1b[?2026l";

// The bytes that turn a screen showing `previous` into one showing `next`: a cursor
// move (CUP) only where the next changed cell is not where the cursor already is, an
// SGR only where the style changes, and a closing SGR reset when any was set. The
// cursor position is taken as unknown at the start and colours as the default. When
// the areas differ, `previous` counts as blank (the caller clears the screen).
// Identical buffers give the empty string. Cells go out as `profile` says the terminal
// draws them (themed_cell; narrow frame characters where ambiguous ones are wide). After
// every grapheme that is not ASCII the next cell is placed with an absolute move, and
// the cells a terminal drawing it wider could have covered are written again, so a
// width disagreement never shifts or hides the rest of the row.
std::string diff_bytes(const Buffer& previous, const Buffer& next, const TerminalProfile& profile = {});

class Surface {
public:
    // Writes to `fd` (standard output by default).
    Surface();
    explicit Surface(int fd);

    // The buffer of the next frame, blank, sized to `size`. A size other than the last
    // frame's clears the screen and redraws everything.
    Buffer& begin_frame(Size size);
    // Writes the frame's changes in one write wrapped in kBeginUpdate ... kEndUpdate;
    // writes nothing at all when nothing changed.
    Status end_frame();
    // The bytes end_frame would write, with the frame then counted as shown (for tests).
    std::string finish_frame();
    // The next frame clears the screen, hides the cursor and redraws everything
    // (after the terminal was given back and taken again).
    void invalidate();

    // What the terminal was found to do; the next frame redraws everything for it.
    void set_profile(const TerminalProfile& profile) {
        profile_ = profile;
        full_redraw_ = true;
    }
    const TerminalProfile& profile() const { return profile_; }

    // The frame the terminal shows (the last one finished).
    const Buffer& shown() const { return previous_; }

private:
    int fd_;
    Buffer previous_;
    Buffer current_;
    bool full_redraw_ = true;
    TerminalProfile profile_;
};

}  // namespace vornel::term
