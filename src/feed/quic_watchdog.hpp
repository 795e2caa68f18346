#pragma once
// The liveness watchdog of an authenticated QUIC feed connection. The
// transport PINGs a connection quiet for `quiet` (ngtcp2's keep-alive), which
// the service's stack acknowledges; the watchdog ends the connection when no
// sign of life has come for `quiet` + `answer`. While a message is in
// progress only real progress is a sign (liveness.hpp: a stream's whole data,
// or 16 KiB more), since a stream can trickle while its packets, and the
// acknowledgements of the PINGs, keep coming; otherwise any packet is.
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include "feed/liveness.hpp"
#include "feed/quic/connection.hpp"

namespace vornel {

class QuicWatchdog {
public:
    // Starts watching `conn` (which it may outlive) on `executor`, the connection's own.
    QuicWatchdog(quic::Connection& conn, const boost::asio::any_io_executor& executor, LivenessLimits limits);
    ~QuicWatchdog();
    QuicWatchdog(const QuicWatchdog&) = delete;
    QuicWatchdog& operator=(const QuicWatchdog&) = delete;

    // The read loop took up a feed stream, and is done with it.
    void message_started();
    void message_done();

    // True once the watchdog has ended the connection; then why.
    bool gave_up() const;
    std::string failure_text() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace vornel
