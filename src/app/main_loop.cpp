#include "app/main_loop.hpp"

#include <mutex>
#include <variant>

#include "app/frame.hpp"
#include "app/keys.hpp"
#include "term/signals.hpp"

namespace vornel {
namespace {

// Acts on the signals that arrived since the last look; true when one asks to quit.
Result<bool> handle_signal_requests(term::Surface& surface) {
    for (;;) {
        switch (term::take_signal_request()) {
            case term::SignalRequest::None: return false;
            case term::SignalRequest::Quit: return true;
            case term::SignalRequest::Suspend:
                if (Status s = term::suspend_process(); !s) return s.error();
                surface.invalidate();
                break;
            case term::SignalRequest::Resume:
                if (Status s = term::take_over_terminal(); !s) return s.error();
                surface.invalidate();
                break;
            case term::SignalRequest::Resized: break;  // the next frame reads the new size
        }
    }
}

}  // namespace

Result<LoopEnd> run_main_loop(SharedApp& shared, LoopIo io) {
    term::Size frame_size{};
    for (;;) {
        const Result<bool> quit_requested = handle_signal_requests(io.surface);
        if (!quit_requested) return quit_requested.error();
        if (*quit_requested) return LoopEnd::QuitSignal;

        const Result<term::Size> size = io.read_size();
        const std::uint16_t page_size = page_size_for(size);
        if (size) frame_size = *size;

        draw_frame(shared, io.surface.begin_frame(frame_size));
        if (Status s = io.surface.end_frame(); !s) return s.error();

        Result<std::optional<term::Event>> event = io.input.next_event(kEventWait);
        if (!event) return event.error();
        if (!event->has_value()) continue;  // time is up, or a signal woke the wait
        const auto* key = std::get_if<term::KeyEvent>(&**event);
        if (key == nullptr) continue;  // mouse, resize, focus and paste events are dropped

        bool quit = false;
        {
            std::lock_guard lock(shared.mutex);
            quit = handle_key(*key, shared.app, std::size_t{page_size});
        }
        if (quit) return LoopEnd::QuitKey;
    }
}

}  // namespace vornel
