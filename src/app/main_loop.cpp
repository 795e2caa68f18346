#include "app/main_loop.hpp"

#include <algorithm>
#include <mutex>
#include <string>
#include <variant>

#include "app/frame.hpp"
#include "app/keys.hpp"
#include "term/signals.hpp"

namespace vornel {
namespace {

using Clock = std::chrono::steady_clock;

// What the signals since the last look ask of the loop.
struct SignalOutcome {
    bool quit = false;    // SIGTERM and the like: end the loop
    bool redraw = false;  // a resume or a resize: draw a frame at once
};

// Acts on the signals that arrived since the last look.
Result<SignalOutcome> handle_signal_requests(term::Surface& surface) {
    SignalOutcome outcome;
    for (;;) {
        switch (term::take_signal_request()) {
            case term::SignalRequest::None: return outcome;
            case term::SignalRequest::Quit: outcome.quit = true; return outcome;
            case term::SignalRequest::Suspend:
                if (Status s = term::suspend_process(); !s) return s.error();
                surface.invalidate();
                outcome.redraw = true;
                break;
            case term::SignalRequest::Resume:
                if (Status s = term::take_over_terminal(); !s) return s.error();
                surface.invalidate();
                outcome.redraw = true;
                break;
            case term::SignalRequest::Resized: outcome.redraw = true; break;  // the frame reads the new size
        }
    }
}

// The part of App a key can change; a key that leaves it as it was needs no frame.
struct ViewState {
    std::size_t tab;
    std::size_t scroll;
    std::string search_query;
    bool search_mode;
    friend bool operator==(const ViewState&, const ViewState&) = default;
};

ViewState view_state(const App& app) { return {app.tab, app.scroll, app.search_query, app.search_mode}; }

// Reads the terminal size, draws one frame at it (the last size read when it cannot be
// read) and writes the changed cells; returns the page size of that frame.
Result<std::uint16_t> show_frame(SharedApp& shared, LoopIo& io, term::Size& frame_size) {
    const Result<term::Size> size = io.read_size();
    if (size) frame_size = *size;
    draw_frame(shared, io.surface.begin_frame(frame_size));
    if (Status s = io.surface.end_frame(); !s) return s.error();
    return page_size_for(size);
}

}  // namespace

Result<LoopEnd> run_main_loop(SharedApp& shared, LoopIo io) {
    term::Size frame_size{};
    std::uint16_t page_size = kFallbackPageSize;
    bool redraw = true;              // draw before the next wait, whatever the time
    Clock::time_point next_frame{};  // the periodic frame is due then
    for (;;) {
        const Result<SignalOutcome> signals = handle_signal_requests(io.surface);
        if (!signals) return signals.error();
        if (signals->quit) return LoopEnd::QuitSignal;
        redraw = redraw || signals->redraw;

        if (redraw || Clock::now() >= next_frame) {
            const Result<std::uint16_t> shown = show_frame(shared, io, frame_size);
            if (!shown) return shown.error();
            page_size = *shown;
            redraw = false;
            // The next periodic frame is due 100 ms after this one; events in between
            // neither move that time nor hold the frame off.
            next_frame = Clock::now() + kFrameInterval;
        }

        const auto left = std::chrono::ceil<std::chrono::milliseconds>(next_frame - Clock::now());
        Result<std::optional<term::Event>> event = io.input.next_event(std::max(left, std::chrono::milliseconds{0}));
        if (!event) return event.error();
        if (!event->has_value()) continue;  // time is up, or a signal woke the wait
        if (std::holds_alternative<term::ResizeEvent>(**event)) redraw = true;
        const auto* key = std::get_if<term::KeyEvent>(&**event);
        if (key == nullptr) continue;  // mouse, focus and paste events draw nothing

        bool quit = false;
        {
            std::lock_guard lock(shared.mutex);
            const ViewState before = view_state(shared.app);
            quit = handle_key(*key, shared.app, std::size_t{page_size});
            redraw = redraw || view_state(shared.app) != before;
        }
        if (quit) return LoopEnd::QuitKey;
    }
}

}  // namespace vornel
