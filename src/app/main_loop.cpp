#include "app/main_loop.hpp"

#include <algorithm>
#include <mutex>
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

// Acts on the signals that arrived since the last look. After the terminal was given
// back, the screen is drawn afresh, not taken as showing the last frame.
Result<SignalOutcome> handle_signal_requests(term::Surface& surface, ShownFrame& shown) {
    SignalOutcome outcome;
    for (;;) {
        switch (term::take_signal_request()) {
            case term::SignalRequest::None: return outcome;
            case term::SignalRequest::Quit: outcome.quit = true; return outcome;
            case term::SignalRequest::Suspend:
                if (Status s = term::suspend_process(); !s) return s.error();
                surface.invalidate();
                shown.valid = false;
                outcome.redraw = true;
                break;
            case term::SignalRequest::Resume:
                if (Status s = term::take_over_terminal(); !s) return s.error();
                surface.invalidate();
                shown.valid = false;
                outcome.redraw = true;
                break;
            case term::SignalRequest::Resized: outcome.redraw = true; break;  // the frame reads the new size
        }
    }
}

// Reads the terminal size and shows the frame of App at it (the last size read when it
// cannot be read), writing the changed cells; returns the page size of that frame. When
// neither App nor the size changed since the frame shown, that frame stays as it is.
Result<std::uint16_t> show_frame(SharedApp& shared, LoopIo& io, term::Size& frame_size, ShownFrame& shown) {
    const Result<term::Size> size = io.read_size();
    if (size) frame_size = *size;
    if (draw_changed_frame(shared, io.surface, frame_size, shown)) {
        if (Status s = io.surface.end_frame(); !s) return s.error();
    }
    return page_size_for(size);
}

struct EventOutcome {
    bool quit = false;
    bool redraw = false;  // a key that changed the view, or a resize
};

// Hands a key to handle_key under the App lock; every other event but a resize is dropped.
EventOutcome handle_event(SharedApp& shared, const term::Event& event, std::uint16_t page_size, ViewCount& count) {
    if (std::holds_alternative<term::ResizeEvent>(event)) return EventOutcome{false, true};
    const auto* key = std::get_if<term::KeyEvent>(&event);
    if (key == nullptr) return {};  // mouse, focus and paste events draw nothing
    std::lock_guard lock(shared.mutex);
    const std::uint64_t before = shared.app.generation;
    const bool quit = handle_key(*key, shared.app, std::size_t{page_size}, count);
    return EventOutcome{quit, shared.app.generation != before};
}

}  // namespace

Result<LoopEnd> run_main_loop(SharedApp& shared, LoopIo io) {
    term::Size frame_size{};
    ShownFrame shown;
    std::uint16_t page_size = kFallbackPageSize;
    bool redraw = true;              // draw before the next wait, whatever the time
    Clock::time_point next_frame{};  // the periodic frame is due then
    ViewCount count;                 // the view's row count, kept across keys
    for (;;) {
        const Result<SignalOutcome> signals = handle_signal_requests(io.surface, shown);
        if (!signals) return signals.error();
        if (signals->quit) return LoopEnd::QuitSignal;
        redraw = redraw || signals->redraw;

        if (redraw || Clock::now() >= next_frame) {
            const Result<std::uint16_t> page = show_frame(shared, io, frame_size, shown);
            if (!page) return page.error();
            page_size = *page;
            redraw = false;
            // The next periodic frame is due 100 ms after this one; events in between
            // neither move that time nor hold the frame off.
            next_frame = Clock::now() + kFrameInterval;
        }

        const auto left = std::chrono::ceil<std::chrono::milliseconds>(next_frame - Clock::now());
        Result<std::optional<term::Event>> event = io.input.next_event(std::max(left, std::chrono::milliseconds{0}));
        // Every event already waiting is handled before the next frame, so a burst of keys
        // (a paste, a held key) is shown by one frame. Input that keeps coming for longer
        // than a frame interval still lets the periodic frame through.
        for (;;) {
            if (!event) return event.error();
            if (!event->has_value()) break;  // nothing waiting, or a signal woke the wait
            const EventOutcome outcome = handle_event(shared, **event, page_size, count);
            if (outcome.quit) return LoopEnd::QuitKey;
            redraw = redraw || outcome.redraw;
            if (Clock::now() >= next_frame) break;
            event = io.input.next_event(std::chrono::milliseconds{0});
        }
    }
}

}  // namespace vornel
