/*
 * Ends a connection that has shown no sign of life for too long. The constructor hooks the
 * peer-data callback, which records progress, and takes the first look; a look stops if the
 * connection is over, disconnects it, or sets the timer for the next. Callback, timer and methods
 * share one State without a lock, so they must run on the connection's executor.
 */
#include "feed/quic/watchdog.hpp"

#include <algorithm>
#include <utility>

#include "feed/seconds_text.hpp"

namespace vornel {

struct QuicWatchdog::State {
    State(quic::Connection& conn_, const boost::asio::any_io_executor& executor, LivenessLimits limits_)
        : conn(conn_.weak_from_this()), limits(limits_), timer(executor) {}
    // Weak, so watching never keeps the connection alive.
    std::weak_ptr<quic::Connection> conn;
    LivenessLimits limits;
    boost::asio::steady_timer timer;
    Progress progress;
    bool in_progress = false;
    bool gave_up = false;
    bool gave_up_in_progress = false;
};

namespace {

using State = QuicWatchdog::State;

LivenessClock::time_point alive_at(const State& state, const quic::Connection& conn) {
    if (state.in_progress) return state.progress.last;
    return std::max(state.progress.last, conn.last_packet_received());
}

void look(const std::shared_ptr<State>& state) {
    const auto conn = state->conn.lock();
    if (!conn || conn->closed()) return;
    const WatchdogStep step = watchdog_step(alive_at(*state, *conn), state->limits, LivenessClock::now());
    if (step.action == WatchdogStep::Action::give_up) {
        state->gave_up = true;
        // Kept apart because the read that fails next leads to message_done(), which clears
        // in_progress before failure_text() is asked.
        state->gave_up_in_progress = state->in_progress;
        // The read loop's wait fails at once; the attempt ends as after any failure.
        conn->disconnect();
        return;
    }
    // Asking is the transport's: its keep-alive has sent a PING by now if the line was quiet.
    state->timer.expires_at(step.next);
    // The timer lives in State: a shared pointer here would let the pending wait keep its own
    // owner alive.
    state->timer.async_wait([weak = std::weak_ptr<State>(state)](const boost::system::error_code& ec) {
        if (ec) return;
        if (auto alive = weak.lock()) look(alive);
    });
}

}  // namespace

QuicWatchdog::QuicWatchdog(quic::Connection& conn, const boost::asio::any_io_executor& executor, LivenessLimits limits)
    : state_(std::make_shared<State>(conn, executor, limits)) {
    // Silence is counted from here, so this must precede the first look.
    note_whole(state_->progress, LivenessClock::now());
    conn.set_on_peer_stream_data(
        [weak = std::weak_ptr<State>(state_)](int64_t, std::size_t bytes, bool ended, quic::Clock::time_point now) {
            auto state = weak.lock();
            if (!state) return;
            if (ended) {
                note_whole(state->progress, now);
            } else {
                note_partial(state->progress, bytes, now);
            }
        });
    conn.keep_alive(limits.quiet);
    look(state_);
}

QuicWatchdog::~QuicWatchdog() {
    if (auto conn = state_->conn.lock()) conn->set_on_peer_stream_data(nullptr);
}

void QuicWatchdog::message_started() {
    // Until now nothing was in progress, so the packet that brought this stream was a sign of life.
    if (auto conn = state_->conn.lock()) {
        // Once in_progress is set, alive_at() ignores packets. With progress at 10 s and a packet
        // at 40 s, counting starts from 40 s.
        state_->progress.last = std::max(state_->progress.last, conn->last_packet_received());
    }
    state_->in_progress = true;
}

void QuicWatchdog::message_done() { state_->in_progress = false; }

bool QuicWatchdog::gave_up() const { return state_->gave_up; }

std::string QuicWatchdog::failure_text() const {
    const std::string what = state_->gave_up_in_progress ? "no progress" : "no packet";
    // The configured span, not a measured one: 15 s and 5 s give "20.000000 s".
    return what + " from the service for " + seconds_text(state_->limits.quiet + state_->limits.answer);
}

}  // namespace vornel
