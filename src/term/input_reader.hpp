#pragma once
// Waits for and reads input events from the terminal.
#include <chrono>
#include <optional>
#include <string_view>

#include "result.hpp"
#include "term/event.hpp"
#include "term/input_decoder.hpp"

namespace vornel::term {

class InputReader {
public:
    // How long an ESC waits for the rest of its sequence before it counts as Esc.
    static constexpr std::chrono::milliseconds kEscapeWait{30};
    // How long an unfinished bracketed paste waits for more bytes before it is delivered.
    static constexpr std::chrono::milliseconds kPasteWait{500};

    // Reads standard input; the signal self-pipe (looked up at each wait, so the
    // handlers may be installed later) ends a wait early.
    InputReader();
    // Reads `input_fd`; a readable `wake_fd` (-1 for none) ends a wait early and is drained.
    InputReader(int input_fd, int wake_fd);

    // Waits up to `timeout` for one event. Returns nullopt when the time is up or a
    // signal woke the wait; an error when input can no longer be read (end of input,
    // hang-up, a read failure). A timeout of 0 waits for nothing but still reads the
    // bytes already waiting: it gives the next event that is already there.
    Result<std::optional<Event>> next_event(std::chrono::milliseconds timeout);

    // Bytes read from the input elsewhere (while the terminal was probed), decoded
    // before anything read later.
    void push_input(std::string_view bytes);

private:
    // True when input bytes are there to be read at once.
    bool input_waiting() const;

    int input_fd_;
    int wake_fd_;
    bool wake_on_signals_ = false;
    InputDecoder decoder_;
    std::chrono::steady_clock::time_point last_byte_{};
};

}  // namespace vornel::term
