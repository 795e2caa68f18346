#pragma once
// The main loop: draw a frame every 100 ms, hand each key to handle_key, until a key or a
// termination signal asks to quit. Every event already waiting is handled before the next
// frame: a key that changed the view, a resize or a resume draws a frame as soon as no
// more input is waiting (one frame for a burst of keys); other events draw nothing.
#include <chrono>
#include <cstdint>
#include <functional>

#include "result.hpp"
#include "state/app.hpp"
#include "term/input_reader.hpp"
#include "term/surface.hpp"
#include "term/terminal.hpp"

namespace vornel {

// Time between periodic frames: the feed's changes show within it.
inline constexpr std::chrono::milliseconds kFrameInterval{100};

// What the loop draws on and reads from (the real terminal in the program).
struct LoopIo {
    term::Surface& surface;
    term::InputReader& input;
    std::function<Result<term::Size>()> read_size;
};

enum class LoopEnd : std::uint8_t {
    QuitKey,     // handle_key returned true
    QuitSignal,  // a signal that would end the process arrived (SIGTERM and the like)
};

// Runs until a quit; a failure to draw, to write or to read input ends it with that
// failure. Job-control stops and resumes are handled inside (terminal given back,
// then taken again and redrawn in full). The size is read once for each frame, as it
// is drawn, and keys page by the page size of the frame on screen; when the size cannot
// be read, the frame keeps the last size read and the page size is 20.
Result<LoopEnd> run_main_loop(SharedApp& shared, LoopIo io);

}  // namespace vornel
