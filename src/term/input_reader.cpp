#include "term/input_reader.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "term/os_error.hpp"
#include "term/signals.hpp"

namespace vornel::term {

namespace {

using Clock = std::chrono::steady_clock;

bool readable(int fd) {
    struct pollfd p = {fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
}

// Stops at the first read that returns nothing, so `fd` has to be non-blocking, as the signal pipe
// is; otherwise the last read would hang.
void drain(int fd) {
    char scratch[64];
    while (::read(fd, scratch, sizeof scratch) > 0) {
    }
}

}  // namespace

bool InputReader::input_waiting() const { return readable(input_fd_); }

InputReader::InputReader() : input_fd_(STDIN_FILENO), wake_fd_(-1), wake_on_signals_(true) {}

InputReader::InputReader(int input_fd, int wake_fd) : input_fd_(input_fd), wake_fd_(wake_fd) {}

void InputReader::push_input(std::string_view bytes) {
    if (bytes.empty()) return;
    decoder_.push(bytes);
    last_byte_ = Clock::now();
}

Result<std::optional<Event>> InputReader::next_event(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    if (input_fd_ < 0) return fail("Failed to read input: not an open file");
    for (;;) {
        if (auto event = decoder_.pop()) return std::optional<Event>(std::move(*event));

        const auto now = Clock::now();
        auto wait_until = deadline;
        if (decoder_.pending()) {
            // An ESC (or an unfinished paste) that nothing followed for a while stands alone.
            // Bytes that came meanwhile but were not read yet (the caller was busy) follow it.
            const auto quiet_until = last_byte_ + (decoder_.in_paste() ? kPasteWait : kEscapeWait);
            if (now < quiet_until) {
                wait_until = std::min(wait_until, quiet_until);
            } else if (input_waiting()) {
                wait_until = now;  // read them at once
            } else {
                decoder_.flush();
                continue;
            }
        }
        // Once the time is up, bytes already waiting are still read (without waiting), so
        // a caller that asks with no time at all gets every event already there.
        const bool time_up = now >= deadline;

        const int wake_fd = wake_on_signals_ ? signal_wake_fd() : wake_fd_;
        struct pollfd fds[2] = {{input_fd_, POLLIN, 0}, {wake_fd, POLLIN, 0}};
        const auto wait =
            time_up ? std::chrono::milliseconds{0} : std::chrono::ceil<std::chrono::milliseconds>(wait_until - now);
        const int ready = ::poll(fds, wake_fd >= 0 ? 2 : 1, static_cast<int>(wait.count()));
        if (ready < 0) {
            if (errno == EINTR) return std::optional<Event>();  // a signal: let the caller look
            return os_error("Failed to wait for input", errno);
        }
        if (ready == 0) {
            if (time_up) return std::optional<Event>();
            continue;
        }
        if (wake_fd >= 0 && (fds[1].revents & POLLIN)) {
            drain(wake_fd);
            return std::optional<Event>();
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) {
            if (fds[0].revents & POLLNVAL) return fail("Failed to read input: not an open file");
            char bytes[4096];
            const ssize_t n = ::read(input_fd_, bytes, sizeof bytes);
            if (n > 0) {
                decoder_.push(std::string_view(bytes, static_cast<std::size_t>(n)));
                last_byte_ = Clock::now();
                continue;
            }
            if (n == 0) return fail("Failed to read input: the terminal input was closed");
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return os_error("Failed to read input", errno);
        }
    }
}

}  // namespace vornel::term
