#pragma once
// One QUIC connection on ngtcp2 + GnuTLS, driven by Asio: the library's
// callbacks, the expiry timer, stream buffers with flow-control credit
// returned as the application consumes data, and coroutine operations.
//
// Everything of a connection runs on one executor (a strand or a
// single-threaded io_context): its operations must be awaited there, and
// whoever owns its UDP socket feeds datagrams there.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include "feed/quic/datagrams.hpp"
#include "feed/quic/memory.hpp"
#include "feed/quic/receive_buffer.hpp"
#include "feed/quic/tls.hpp"
#include "result.hpp"

// ngtcp2 is built from third_party/ngtcp2. The packaged 0.x headers in
// /usr/include belong to a library that keeps every stream the peer opened
// for sending only: finding them instead is a build fault, not a choice.
static_assert(NGTCP2_VERSION_NUM >= 0x011900, "ngtcp2 headers older than third_party/ngtcp2 (1.25.0)");

namespace vornel::quic {

template <class T>
using Task = boost::asio::awaitable<T>;

using Clock = std::chrono::steady_clock;

// ngtcp2's clock: nanoseconds of the steady clock.
inline ngtcp2_tstamp quic_now() {
    return static_cast<ngtcp2_tstamp>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
}

// Transport parameters both sides choose.
struct Limits {
    std::chrono::nanoseconds idle_timeout = std::chrono::seconds(30);
    uint64_t max_data = 0;                     // connection receive window
    uint64_t max_stream_data_bidi_local = 0;   // receive window of streams we open
    uint64_t max_stream_data_bidi_remote = 0;  // receive window of bidirectional streams the peer opens
    uint64_t max_stream_data_uni = 0;          // receive window of unidirectional streams the peer opens
    uint64_t max_streams_bidi = 0;             // bidirectional streams the peer may have open at once
    uint64_t max_streams_uni = 0;              // unidirectional streams the peer may have open at once
};

class Connection : public std::enable_shared_from_this<Connection> {
public:
    using Socket = boost::asio::ip::udp::socket;
    using Endpoint = boost::asio::ip::udp::endpoint;

    struct ClientSetup {
        std::shared_ptr<Socket> socket;  // bound; the connection owns and closes it
        Endpoint server;
        std::string host;  // TLS server name, or IP literal to verify
        std::string alpn;
        CredentialsPtr credentials;
        Limits limits;
        AllocatorPtr allocator;  // null: ngtcp2's own allocator
    };

    static Result<std::shared_ptr<Connection>> make_client(const boost::asio::any_io_executor& executor, ClientSetup setup);

    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    // Feeds one datagram received from the peer at `received`: datagrams read
    // at once may share one reading of the clock, but never one earlier than a
    // time the connection has already been given (ngtcp2 asserts it). Whoever
    // feeds a batch of datagrams calls send_pending() after the last one: one
    // reply for all.
    void on_datagram(std::span<const uint8_t> data, ngtcp2_tstamp received = quic_now());
    // Sends what is due (acknowledgements, credit, data) and re-arms the timer.
    void send_pending() { flush(); }
    // Called once when the connection ends, whatever the cause.
    void set_on_closed(std::function<void()> on_closed) { on_closed_ = std::move(on_closed); }
    // Called as data arrives on a stream the peer opened: how many bytes,
    // whether its data is now complete (its end came, or it was reset), and
    // when the datagram that brought it was received.
    using PeerStreamData = std::function<void(int64_t stream, std::size_t bytes, bool ended, Clock::time_point at)>;
    void set_on_peer_stream_data(PeerStreamData on_data) { on_peer_stream_data_ = std::move(on_data); }
    // When the peer's last packet was taken in (the connection's start before any).
    Clock::time_point last_packet_received() const { return last_packet_received_; }

    // Coroutine operations. Each fails with the connection's error text once
    // the connection has ended.
    Task<Status> handshake();
    Task<Result<int64_t>> open_bidi_stream();
    Task<Result<int64_t>> open_uni_stream();
    // The next stream of that kind opened by the peer, in stream order.
    Task<Result<int64_t>> accept_uni_stream();
    Task<Result<int64_t>> accept_bidi_stream();
    // Hands every byte to the transport (waiting for flow control as needed),
    // then the end of the stream when `fin`.
    Task<Status> write_all(int64_t stream, std::string data, bool fin);
    // Fills `out` completely; fails when the stream ends or is reset first.
    // With a `stall_limit`, also fails once the stream has brought no new
    // data for that long while a later stream of the same kind from the peer
    // was waiting behind it (a stalled stream with nothing behind it waits).
    Task<Status> read_exact(int64_t stream, std::span<char> out, Clock::duration stall_limit = Clock::duration::max());
    // At least one byte into `out` (returns 0 at the end of the stream).
    Task<Result<std::size_t>> read_some(int64_t stream, std::span<char> out);

    // Stops reading `stream` for good: what is buffered is dropped and its
    // flow-control credit returned; the peer is asked to stop sending.
    void release_stream(int64_t stream);
    // Keeps `stream` open but drops whatever arrives on it from now on,
    // returning its credit at once.
    void ignore_stream_input(int64_t stream);
    // Ends the connection: CONNECTION_CLOSE with application error `code`.
    void close(uint64_t code = 0, std::string_view reason = {});
    // Ends the connection with a transport close and no error code: what
    // dropping a socket is to TCP, no message of the application.
    void disconnect();
    // Ends the connection without a word to the peer, which will time out.
    void abandon();
    // Ends the connection with `text` as its error and nothing sent: the
    // peer's host said no one is there (an ICMP error on the socket).
    void lose_peer(std::string text);
    // Sends a PING whenever nothing has come from the peer for `every`, so the
    // connection outlives the idle timeout without any stream data.
    void keep_alive(std::chrono::nanoseconds every);
    // Sleeps until `deadline`; false when the connection ended first.
    Task<bool> sleep_until(Clock::time_point deadline);

    bool closed() const { return closed_; }
    const Endpoint& peer() const { return peer_; }
    const std::string& error_text() const { return error_; }
    std::size_t open_stream_count() const { return streams_.size(); }
    std::string negotiated_alpn() const;
    // On the server: the name the client asked for by SNI, empty when none.
    std::string requested_server_name() const;

    // ngtcp2 callbacks (public for the C trampolines only).
    int on_stream_open(int64_t id);
    int on_recv_stream_data(uint32_t flags, int64_t id, const uint8_t* data, size_t size);
    int on_acked_stream_data(int64_t id, uint64_t offset, uint64_t size);
    int on_stream_close(int64_t id);
    int on_stream_reset(int64_t id, uint64_t code);
    int on_stream_stop_sending(int64_t id, uint64_t code);
    int on_handshake_completed();
    void on_change() { notify(); }

private:
    using OpenStreamFn = int (*)(ngtcp2_conn*, int64_t*, void*);
    Task<Result<int64_t>> open_stream(OpenStreamFn open);
    struct Stream {
        // receiving side
        ReceiveBuffer rx;
        bool ignore_input = false;
        ExactRead* waiting_read = nullptr;  // a read_exact waiting for more of this stream
        // sending side
        std::deque<std::string> tx;  // kept until acknowledged: ngtcp2 does not copy
        uint64_t tx_base = 0;        // stream offset of tx.front()
        uint64_t tx_end = 0;         // stream offset after the last queued byte
        uint64_t tx_written = 0;     // offset handed to ngtcp2
        bool fin_wanted = false;
        bool fin_written = false;
        bool tx_blocked = false;
        std::optional<uint64_t> tx_stopped;
        // life
        bool accepted = false;      // handed to the application (remote streams)
        bool released = false;      // the application is done with it
        bool stack_closed = false;  // ngtcp2 is done with it
        // progress
        Clock::time_point arrived = Clock::now();   // first heard of
        Clock::time_point last_progress = arrived;  // last new data, end or reset
    };

    Connection(const boost::asio::any_io_executor& executor, std::shared_ptr<Socket> socket, Endpoint peer);
    Status init_client(ClientSetup& setup);
    // The server's construction, beside the listener: the client does not link it.
    friend struct ServerConnection;

    Stream& stream_entry(int64_t id);
    // The entry of `id`, made if new; null for a peer's stream already done with.
    Stream* live_stream(int64_t id);
    bool is_remote(int64_t id) const;
    // Gives the peer credit for `n` bytes the application took from `id`.
    void return_credit(int64_t id, std::size_t n);
    void maybe_forget(int64_t id);
    // The application took `n` buffered bytes out (read or dropped them).
    void drained(std::size_t n);
    Task<void> wait_change();
    // As wait_change, but returns at `deadline` at the latest.
    Task<void> wait_change_until(Clock::time_point deadline);
    void notify();
    // When the first of the peer's streams after `id` (same kind, not yet
    // taken up) arrived; empty when none is waiting.
    std::optional<Clock::time_point> later_stream_waiting_since(int64_t id) const;
    Task<Result<int64_t>> accept(int64_t& next_id);

    void flush();
    // Sends the packets flush() has written since the last send, in one batch.
    void send_written();
    void arm_timer();
    void on_timer();
    void fail_read(int rv);
    void close_with(const ngtcp2_ccerr& error, std::string text);
    void finish(std::string text);

    boost::asio::any_io_executor executor_;
    std::shared_ptr<Socket> socket_;
    Endpoint peer_;
    ngtcp2_sockaddr_union local_addr_{};
    ngtcp2_socklen local_addrlen_ = 0;
    ngtcp2_sockaddr_union peer_addr_{};
    ngtcp2_socklen peer_addrlen_ = 0;
    bool is_server_ = false;
    bool owns_socket_ = false;

    ngtcp2_crypto_conn_ref conn_ref_{};
    CredentialsPtr credentials_;
    std::unique_ptr<PeerName> peer_name_;  // pointed to by the TLS session
    std::string alpn_;
    TlsSession tls_;
    AllocatorPtr allocator_;  // outlives conn_
    ngtcp2_conn* conn_ = nullptr;

    // Packets of one flush, written back to back and sent together.
    SendPath send_path_;
    std::unique_ptr<uint8_t[]> tx_packets_;
    std::vector<std::size_t> tx_sizes_;
    std::size_t tx_used_ = 0;

    // Set for the connection's next deadline, or an earlier one that has since
    // moved later: a deadline that moves later leaves the wait as it is, and
    // the wait, when it ends, sets itself for the deadline of that moment.
    boost::asio::steady_timer expiry_timer_;
    Clock::time_point armed_expiry_ = Clock::time_point::max();
    boost::asio::steady_timer wake_;  // never expires; cancelled to wake waiters

    std::map<int64_t, Stream> streams_;
    std::size_t buffered_ = 0;     // stream bytes delivered and not yet taken out, all streams
    bool buffered_burst_ = false;  // since the application last caught up, a burst was buffered
    int64_t next_remote_uni_ = 0;
    int64_t next_remote_bidi_ = 0;
    bool handshake_done_ = false;
    bool closed_ = false;
    bool in_flush_ = false;
    std::string error_;
    std::string callback_error_;  // why one of our callbacks refused
    std::function<void()> on_closed_;
    PeerStreamData on_peer_stream_data_;
    Clock::time_point last_packet_received_ = Clock::now();
    std::vector<boost::asio::steady_timer*> sleepers_;
};

using ConnectionPtr = std::shared_ptr<Connection>;

}  // namespace vornel::quic
