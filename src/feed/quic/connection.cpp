/*
 * Drives one ngtcp2 connection over a UDP socket. Received datagrams and timer expiries go into
 * ngtcp2, which calls back into the Connection to record stream data, acknowledgements and closes;
 * flush() turns pending stream bytes and control frames into packets. Coroutines such as
 * read_exact() and write_all() share one wake timer: notify() cancels it, and each waiter then
 * checks its own condition again. Every end of the connection goes through finish(), which takes
 * effect once and keeps the first error text. The state has no locks, so calls and callbacks must
 * run on one strand.
 */
#include "feed/quic/connection.hpp"

#include "feed/quic/connection_setup.hpp"
#include "feed/free_memory.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gnutls/crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

namespace vornel::quic {
namespace {

namespace asio = boost::asio;

// Also the room per packet in flush()'s buffer: 64 packets of 1500 bytes make 96,000 bytes.
// flush() caps the path's packet size at this, so a full burst fits.
constexpr std::size_t kMaxPacketSize = 1500;
// Stream bytes buffered unread that make a burst, and the level at which the
// application has caught up with it.
constexpr std::size_t kBufferedBurstBytes = std::size_t{4} << 20;
// Far below the burst level on purpose: load that swings between the two levels does not trigger
// return_free_memory() again and again.
constexpr std::size_t kBufferedCaughtUpBytes = std::size_t{64} << 10;
// Packets one flush writes at most: the send quantum (64 KiB) of the smallest packets QUIC allows.
constexpr std::size_t kMaxBurstPackets = 64;

// The user data is the `this` that init_client() hands to ngtcp2_conn_client_new(). The callbacks
// below run inside ngtcp2 calls, and a nonzero return makes that call fail.
Connection* self(void* user_data) { return static_cast<Connection*>(user_data); }

void rand_cb(uint8_t* dest, size_t size, const ngtcp2_rand_ctx*) { random_bytes(dest, size); }

// The ID takes the length ngtcp2 asks for. The reset token is drawn separately, so it cannot be
// worked out from the ID.
int get_new_connection_id_cb(ngtcp2_conn*, ngtcp2_cid* cid, ngtcp2_stateless_reset_token* token, size_t cidlen, void*) {
    random_bytes(cid->data, cidlen);
    cid->datalen = cidlen;
    random_bytes(token->data, sizeof token->data);
    return 0;
}

int handshake_completed_cb(ngtcp2_conn*, void* user_data) { return self(user_data)->on_handshake_completed(); }

int recv_stream_data_cb(ngtcp2_conn*, uint32_t flags, int64_t id, uint64_t, const uint8_t* data, size_t size,
                        void* user_data, void*) {
    return self(user_data)->on_recv_stream_data(flags, id, data, size);
}

// Reports the range [offset, offset + size) as received by the peer, which lets the connection
// free the chunks it has kept for retransmission.
int acked_stream_data_offset_cb(ngtcp2_conn*, int64_t id, uint64_t offset, uint64_t size, void* user_data, void*) {
    return self(user_data)->on_acked_stream_data(id, offset, size);
}

int stream_open_cb(ngtcp2_conn*, int64_t id, void* user_data) { return self(user_data)->on_stream_open(id); }

int stream_close_cb(ngtcp2_conn*, uint32_t, int64_t id, uint64_t, void* user_data, void*) {
    return self(user_data)->on_stream_close(id);
}

int stream_reset_cb(ngtcp2_conn*, int64_t id, uint64_t, uint64_t code, void* user_data, void*) {
    return self(user_data)->on_stream_reset(id, code);
}

int stream_stop_sending_cb(ngtcp2_conn*, int64_t id, uint64_t code, void* user_data, void*) {
    return self(user_data)->on_stream_stop_sending(id, code);
}

// Serves both stream kinds. A raised limit is what a coroutine held in open_stream() by
// NGTCP2_ERR_STREAM_ID_BLOCKED is waiting for.
int extend_max_streams_cb(ngtcp2_conn*, uint64_t, void* user_data) {
    self(user_data)->on_change();
    return 0;
}

int extend_max_stream_data_cb(ngtcp2_conn*, int64_t id, uint64_t, void* user_data, void*);

// Copies just the endpoint's own length, so an IPv4 and an IPv6 address both fit the union and
// `len` tells ngtcp2 which part is filled.
void copy_endpoint(const asio::ip::udp::endpoint& endpoint, ngtcp2_sockaddr_union& addr, ngtcp2_socklen& len) {
    std::memcpy(&addr, endpoint.data(), endpoint.size());
    len = static_cast<ngtcp2_socklen>(endpoint.size());
}

// Words the close for error_. Idle, version and drop closes return a fixed text at once;
// application and transport closes go on to get the peer's reason, if any, in parentheses.
std::string describe_close(const ngtcp2_ccerr& error) {
    std::string text;
    switch (error.type) {
        case NGTCP2_CCERR_TYPE_IDLE_CLOSE: return "timed out";
        case NGTCP2_CCERR_TYPE_VERSION_NEGOTIATION: return "no common QUIC version";
        case NGTCP2_CCERR_TYPE_APPLICATION:
            text = "closed by peer: application error " + std::to_string(error.error_code);
            break;
        case NGTCP2_CCERR_TYPE_DROP_CONN:
        case NGTCP2_CCERR_TYPE_RETRY: return "connection dropped";
        case NGTCP2_CCERR_TYPE_TRANSPORT:
            // QUIC carries a TLS alert as 0x100 plus the alert number. For 0x12a the mask leaves
            // 0x100, which matches, and the low byte gives alert 42. Other codes are printed as
            // plain numbers.
            if ((error.error_code & ~uint64_t{0xff}) == NGTCP2_CRYPTO_ERROR) {
                auto alert = static_cast<gnutls_alert_description_t>(error.error_code & 0xff);
                const char* name = gnutls_alert_get_name(alert);
                text = std::string("closed by peer: TLS alert: ") + (name != nullptr ? name : "unknown");
            } else {
                text = "closed by peer: transport error " + std::to_string(error.error_code);
            }
            break;
    }
    if (error.reasonlen > 0) {
        text += " (";
        // The reason is not null-terminated, so its length has to be passed along.
        text.append(reinterpret_cast<const char*>(error.reason), error.reasonlen);
        text += ")";
    }
    return text;
}

}  // namespace

void random_bytes(uint8_t* dest, size_t size) {
    if (gnutls_rnd(GNUTLS_RND_RANDOM, dest, size) != 0) {
        // Key material cannot come from anywhere else: stop rather than guess.
        std::abort();
    }
}

// Value initialisation leaves every callback not named here null. init_client() adds the two that
// a client alone needs. The ngtcp2_crypto helpers reach the connection through conn_ref_, which is
// attached to the TLS session.
ngtcp2_callbacks common_callbacks() {
    ngtcp2_callbacks cb{};
    cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
    cb.handshake_completed = handshake_completed_cb;
    cb.encrypt = ngtcp2_crypto_encrypt_cb;
    cb.decrypt = ngtcp2_crypto_decrypt_cb;
    cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
    cb.recv_stream_data = recv_stream_data_cb;
    cb.acked_stream_data_offset = acked_stream_data_offset_cb;
    cb.stream_open = stream_open_cb;
    cb.stream_close = stream_close_cb;
    cb.extend_max_local_streams_bidi = extend_max_streams_cb;
    cb.extend_max_local_streams_uni = extend_max_streams_cb;
    cb.rand = rand_cb;
    cb.get_new_connection_id2 = get_new_connection_id_cb;
    cb.update_key = ngtcp2_crypto_update_key_cb;
    cb.stream_reset = stream_reset_cb;
    cb.extend_max_stream_data = extend_max_stream_data_cb;
    cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
    cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
    cb.get_path_challenge_data2 = ngtcp2_crypto_get_path_challenge_data2_cb;
    cb.stream_stop_sending = stream_stop_sending_cb;
    cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
    return cb;
}

ngtcp2_settings make_settings() {
    ngtcp2_settings settings;
    ngtcp2_settings_default(&settings);
    // Every later timestamp given to ngtcp2 must come from this same clock, since it compares them
    // with this start.
    settings.initial_ts = quic_now();
    // No separate handshake deadline: an unanswered handshake ends by the idle timeout.
    settings.handshake_timeout = UINT64_MAX;
    return settings;
}

// These limits bind the peer, not us: how much it may send and how many streams it may open before
// we extend them. "bidi_local" covers streams we open, "bidi_remote" those the peer opens. The
// idle timeout's count passes unconverted, and ngtcp2 reads it as nanoseconds.
ngtcp2_transport_params make_params(const Limits& limits) {
    ngtcp2_transport_params params;
    ngtcp2_transport_params_default(&params);
    params.max_idle_timeout = static_cast<ngtcp2_duration>(limits.idle_timeout.count());
    params.initial_max_data = limits.max_data;
    params.initial_max_stream_data_bidi_local = limits.max_stream_data_bidi_local;
    params.initial_max_stream_data_bidi_remote = limits.max_stream_data_bidi_remote;
    params.initial_max_stream_data_uni = limits.max_stream_data_uni;
    params.initial_max_streams_bidi = limits.max_streams_bidi;
    params.initial_max_streams_uni = limits.max_streams_uni;
    return params;
}

// The two callbacks that need the connection's internals.
namespace {
int extend_max_stream_data_cb(ngtcp2_conn*, int64_t, uint64_t, void* user_data, void*) {
    // A blocked writer may go on: the next flush retries every stream.
    self(user_data)->on_change();
    return 0;
}
}  // namespace

// Needs a socket with a local endpoint, because the call in the body throws without one;
// make_client() checks that first. wake_ is set to the end of time, so a wait on it ends by a
// cancel.
Connection::Connection(const asio::any_io_executor& executor, std::shared_ptr<Socket> socket, Endpoint peer)
    : executor_(executor),
      socket_(std::move(socket)),
      peer_(std::move(peer)),
      send_path_(send_path_of(*socket_)),
      expiry_timer_(executor),
      wake_(executor, Clock::time_point::max()) {
    copy_endpoint(socket_->local_endpoint(), local_addr_, local_addrlen_);
    copy_endpoint(peer_, peer_addr_, peer_addrlen_);
    conn_ref_.user_data = this;
    // Reads conn_ at the time of the call: it is still unset here and is filled in by
    // init_client(). The stored `this` also means that a Connection must stay at one address.
    conn_ref_.get_conn = [](ngtcp2_crypto_conn_ref* ref) { return static_cast<Connection*>(ref->user_data)->conn_; };
}

// The ngtcp2 connection goes first, while the TLS session it refers to is still alive: members are
// destroyed after this body has run.
Connection::~Connection() {
    if (conn_ != nullptr) ngtcp2_conn_del(conn_);
    if (owns_socket_ && socket_) {
        boost::system::error_code ignored;
        socket_->close(ignored);
    }
}

Result<ConnectionPtr> Connection::make_client(const asio::any_io_executor& executor, ClientSetup setup) {
    boost::system::error_code ec;
    // Asked here with an error code so that a bad socket becomes a returned error rather than an
    // exception from the constructor.
    setup.socket->local_endpoint(ec);
    if (ec) return fail("local endpoint: " + ec.message());
    ConnectionPtr conn(new Connection(executor, setup.socket, setup.server));
    // Set before init_client(), so a failed setup also closes the socket when `conn` is dropped.
    conn->owns_socket_ = true;
    if (auto status = conn->init_client(setup); !status) return status.error();
    return conn;
}

// Sets up the TLS session before the ngtcp2 connection and joins the two at the end. No packet is
// sent here; the first one leaves with the flush() in handshake().
Status Connection::init_client(ClientSetup& setup) {
    is_server_ = false;
    next_remote_uni_ = kFirstServerUni;
    next_remote_bidi_ = kFirstServerBidi;
    alpn_ = setup.alpn;
    credentials_ = setup.credentials;
    allocator_ = setup.allocator;
    peer_name_ = std::make_unique<PeerName>();
    set_peer_name(*peer_name_, setup.host);
    if (auto status = configure_client_session(tls_, credentials_, *peer_name_, alpn_, &conn_ref_); !status) {
        return status;
    }

    ngtcp2_cid dcid;
    ngtcp2_cid scid;
    // A client starts with a random destination ID, from which the keys of the first packets are
    // derived. The server then supplies an ID of its own.
    dcid.datalen = kCidLength;
    random_bytes(dcid.data, dcid.datalen);
    scid.datalen = kCidLength;
    random_bytes(scid.data, scid.datalen);

    ngtcp2_callbacks callbacks = common_callbacks();
    callbacks.client_initial = ngtcp2_crypto_client_initial_cb;
    callbacks.recv_retry = ngtcp2_crypto_recv_retry_cb;
    ngtcp2_settings settings = make_settings();
    ngtcp2_transport_params params = make_params(setup.limits);
    ngtcp2_path path{{&local_addr_.sa, local_addrlen_}, {&peer_addr_.sa, peer_addrlen_}, nullptr};
    // With no allocator set, the null makes ngtcp2 use its default one. The final `this` is the
    // user data that self() casts back.
    if (int rv = ngtcp2_conn_client_new(&conn_, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1, &callbacks, &settings, &params,
                                        allocator_ ? allocator_->mem() : nullptr, this);
        rv != 0) {
        // Keeps the destructor from deleting a connection that was not created.
        conn_ = nullptr;
        return fail(std::string("cannot create QUIC connection: ") + ngtcp2_strerror(rv));
    }
    ngtcp2_conn_set_tls_native_handle(conn_, tls_.get());
    return Ok{};
}

std::string Connection::negotiated_alpn() const { return selected_alpn(tls_.get()); }

std::string Connection::requested_server_name() const { return quic::requested_server_name(tls_.get()); }

// ---- receiving and timing -------------------------------------------------

void Connection::on_datagram(std::span<const uint8_t> data, ngtcp2_tstamp received) {
    if (closed_) return;
    ngtcp2_path path{{&local_addr_.sa, local_addrlen_}, {&peer_addr_.sa, peer_addrlen_}, nullptr};
    ngtcp2_pkt_info info{};
    // Set before the read: its stream callbacks note progress at this time, not at a
    // clock read of their own. A read that fails ends the connection.
    last_packet_received_ = Clock::time_point{std::chrono::nanoseconds(received)};
    // Stream, handshake and close callbacks run inside this call. Waiters they notify resume
    // later, from the executor, not in the middle of the read. Nothing is sent here: replies and
    // returned credit wait for the next flush().
    if (int rv = ngtcp2_conn_read_pkt(conn_, &path, &info, data.data(), data.size(), received); rv != 0) fail_read(rv);
}

// Sorts a failed read by whether the peer still needs to hear of it. A drained, dropped or
// version-refused connection ends silently; a TLS failure sends its alert, and anything else sends
// the transport error that ngtcp2 derives from the code.
void Connection::fail_read(int rv) {
    ngtcp2_ccerr error;
    ngtcp2_ccerr_default(&error);
    switch (rv) {
        case NGTCP2_ERR_DRAINING: finish(describe_close(*ngtcp2_conn_get_ccerr2(conn_))); return;
        case NGTCP2_ERR_DROP_CONN:
        case NGTCP2_ERR_RETRY: finish("connection dropped"); return;
        case NGTCP2_ERR_RECV_VERSION_NEGOTIATION: finish("no common QUIC version"); return;
        case NGTCP2_ERR_CRYPTO: {
            uint8_t alert = ngtcp2_conn_get_tls_alert2(conn_);
            ngtcp2_ccerr_set_tls_alert(&error, alert, nullptr, 0);
            close_with(error, handshake_failure_text(tls_.get(), alert));
            return;
        }
        default: break;
    }
    ngtcp2_ccerr_set_liberr(&error, rv, nullptr, 0);
    // A failing callback reaches us as one general ngtcp2 code, so the text it left, such as the
    // one from on_handshake_completed(), takes precedence.
    std::string text = !callback_error_.empty() ? callback_error_ : std::string(ngtcp2_strerror(rv));
    close_with(error, std::move(text));
}

// armed_expiry_ is the time of the wait in force, or the maximum when there is none. With a wait
// set for 100 ms, a deadline moved to 130 ms changes nothing: on_timer() finds it early and waits
// on. A deadline moved to 80 ms replaces the wait.
void Connection::arm_timer() {
    if (closed_) return;
    const ngtcp2_tstamp expiry = ngtcp2_conn_get_expiry2(conn_);
    // Nothing due: a wait already set ends early and finds nothing to do.
    if (expiry == UINT64_MAX) return;
    const Clock::time_point at{std::chrono::nanoseconds(expiry)};
    // A wait that ends at or before the deadline stays: setting the timer costs
    // a system call, and the deadline moves with almost every packet.
    if (armed_expiry_ <= at) return;
    armed_expiry_ = at;
    expiry_timer_.expires_at(at);
    expiry_timer_.async_wait([self = shared_from_this(), at](const boost::system::error_code& ec) {
        // A wait replaced by an earlier one may still complete: only the current one counts.
        if (ec || self->closed_ || self->armed_expiry_ != at) return;
        // Cleared before on_timer() runs. Otherwise arm_timer() would take the finished wait for a
        // pending one and set no new timer.
        self->armed_expiry_ = Clock::time_point::max();
        self->on_timer();
    });
}

void Connection::on_timer() {
    if (closed_) return;
    // The deadline moved later since the wait was set: wait on for it.
    if (quic_now() < ngtcp2_conn_get_expiry2(conn_)) {
        arm_timer();
        return;
    }
    if (int rv = ngtcp2_conn_handle_expiry(conn_, quic_now()); rv != 0) {
        // An idle connection ends without a close packet; by now the peer is expected to have
        // given it up as well.
        if (rv == NGTCP2_ERR_IDLE_CLOSE) {
            finish("timed out");
        } else if (rv == NGTCP2_ERR_HANDSHAKE_TIMEOUT) {
            finish("handshake timed out");
        } else {
            ngtcp2_ccerr error;
            ngtcp2_ccerr_set_liberr(&error, rv, nullptr, 0);
            close_with(error, ngtcp2_strerror(rv));
        }
        return;
    }
    // Handling the expiry only updates ngtcp2's state. This sends what became due, such as a
    // retransmission or a PING, and sets the timer again.
    flush();
}

// ---- sending -------------------------------------------------------------

void Connection::send_written() {
    // The packets lie back to back in tx_packets_: tx_sizes_ holds their lengths and tx_used_ the
    // sum. Both are reset even if sending failed, as QUIC's loss recovery covers packets that did
    // not get out.
    if (!tx_sizes_.empty()) {
        send_datagrams(*socket_, peer_, {tx_packets_.get(), tx_used_}, tx_sizes_, send_path_);
    }
    tx_sizes_.clear();
    tx_used_ = 0;
}

void Connection::flush() {
    // A nested call returns at once: the packet buffer and its fill level belong to the run in
    // progress.
    if (closed_ || in_flush_) return;
    in_flush_ = true;
    const std::size_t packet_limit = std::min(ngtcp2_conn_get_path_max_tx_udp_payload_size2(conn_), kMaxPacketSize);
    // Packets allowed in this burst. A quantum of 12,000 bytes with 1200-byte packets gives 10.
    // The inner maximum prevents a division by zero, and the clamp lets at least one packet out
    // and at most as many as the buffer holds.
    const std::size_t burst = std::clamp<std::size_t>(
        ngtcp2_conn_get_send_quantum2(conn_) / std::max<std::size_t>(1, packet_limit), 1, kMaxBurstPackets);
    // Left uninitialised: only the pages packets are written to become resident.
    if (!tx_packets_) tx_packets_ = std::make_unique_for_overwrite<uint8_t[]>(kMaxBurstPackets * kMaxPacketSize);
    const ngtcp2_tstamp ts = quic_now();
    ngtcp2_path_storage ps;
    ngtcp2_path_storage_zero(&ps);
    std::size_t packets = 0;
    bool progress = false;

    // Each round offers one stream to the packet being built. The MORE flag lets ngtcp2 keep a
    // packet open for further streams, and NGTCP2_ERR_WRITE_MORE asks for another round. With no
    // stream left, ID -1 completes the packet or writes control frames alone.
    for (;;) {
        // The first stream with something to hand over and room to take it.
        int64_t stream_id = -1;
        Stream* stream = nullptr;
        // The map is ordered by ID, so the lowest stream that can send goes first. A stream counts
        // as pending even with no bytes left if its FIN still has to go out.
        for (auto& [id, s] : streams_) {
            bool pending = s.tx_written < s.tx_end || (s.fin_wanted && !s.fin_written);
            if (pending && !s.tx_blocked && !s.tx_stopped && !s.stack_closed) {
                stream_id = id;
                stream = &s;
                break;
            }
        }
        std::array<ngtcp2_vec, 16> vec;
        std::size_t nvec = 0;
        uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_MORE;
        bool fin_included = false;
        if (stream != nullptr) {
            // tx_base is the stream offset of the first chunk kept, and chunks stay until
            // acknowledged. With tx_base 100, chunks of 50 and 80 bytes and tx_written 120, the
            // first chunk is offered from its byte 20 (30 bytes) and the second whole: 110 bytes,
            // ending at 230.
            uint64_t offset = stream->tx_base;
            for (auto& chunk : stream->tx) {
                uint64_t end = offset + chunk.size();
                if (end > stream->tx_written && nvec < vec.size()) {
                    uint64_t skip = stream->tx_written > offset ? stream->tx_written - offset : 0;
                    vec[nvec].base = reinterpret_cast<uint8_t*>(chunk.data()) + skip;
                    vec[nvec].len = static_cast<size_t>(chunk.size() - skip);
                    ++nvec;
                }
                offset = end;
            }
            uint64_t offered = 0;
            for (std::size_t i = 0; i < nvec; ++i) offered += vec[i].len;
            // FIN goes along only if the offer reaches the end of the queued data. With more than
            // 16 unsent chunks the offer falls short, and FIN waits for a later round.
            if (stream->fin_wanted && stream->tx_written + offered == stream->tx_end) {
                flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
                fin_included = true;
            }
        }

        ngtcp2_pkt_info info{};
        ngtcp2_ssize accepted = -1;
        ngtcp2_ssize written = ngtcp2_conn_writev_stream(conn_, &ps.path, &info, tx_packets_.get() + tx_used_, packet_limit,
                                                         &accepted, flags, stream_id, vec.data(), nvec, ts);
        // Counted before `written` is examined: with NGTCP2_ERR_WRITE_MORE the bytes were taken
        // although the result is negative, and skipping them would send them twice. If ngtcp2 took
        // just a part, the FIN was not sent either. An accepted count of 0 can be a lone FIN.
        if (stream != nullptr && accepted >= 0) {
            stream->tx_written += static_cast<uint64_t>(accepted);
            if (fin_included && stream->tx_written == stream->tx_end) stream->fin_written = true;
            progress = true;
        }
        if (written < 0) {
            if (written == NGTCP2_ERR_WRITE_MORE) continue;
            // The mark makes the next round pass over this stream. Without it the loop would offer
            // the same stream for ever.
            if (written == NGTCP2_ERR_STREAM_DATA_BLOCKED && stream != nullptr) {
                stream->tx_blocked = true;
                continue;
            }
            // The stream can no longer send. A code already given by the peer is kept, else 0
            // stands in, and counting it as progress wakes a write_all() that must now fail.
            if ((written == NGTCP2_ERR_STREAM_SHUT_WR || written == NGTCP2_ERR_STREAM_NOT_FOUND) && stream != nullptr) {
                stream->tx_stopped = stream->tx_stopped.value_or(0);
                progress = true;
                continue;
            }
            send_written();  // the packets before the failure go out ahead of the close
            in_flush_ = false;
            ngtcp2_ccerr error;
            ngtcp2_ccerr_set_liberr(&error, static_cast<int>(written), nullptr, 0);
            close_with(error, ngtcp2_strerror(static_cast<int>(written)));
            return;
        }
        // Nothing more to send, or the congestion window is full.
        if (written == 0) break;
        tx_sizes_.push_back(static_cast<std::size_t>(written));
        tx_used_ += static_cast<std::size_t>(written);
        if (++packets >= burst) break;
    }
    send_written();
    // Tells ngtcp2's pacing when this burst left. The expiry read by arm_timer() can then be the
    // moment for the next one, which is how data beyond the burst limit gets sent.
    ngtcp2_conn_update_pkt_tx_time(conn_, ts);
    in_flush_ = false;
    if (send_path_.peer_error != 0) {
        // Nothing sent from now on would arrive: waiting out the handshake or idle timeout helps no one.
        finish(peer_unreachable_text(peer_, send_path_.peer_error));
        return;
    }
    // Blocked streams are retried on the next flush: the window may have grown.
    for (auto& entry : streams_) entry.second.tx_blocked = false;
    // Only on progress: if every flush notified, two coroutines that flush before they wait would
    // keep waking each other.
    if (progress) notify();
    arm_timer();
}

// Tells the peer once, without waiting for an answer, then ends the connection. Nothing is written
// when a close was already sent or received. The packet has its own buffer, since tx_packets_ does
// not exist before the first flush.
void Connection::close_with(const ngtcp2_ccerr& error, std::string text) {
    if (closed_) return;
    if (conn_ != nullptr && !ngtcp2_conn_in_closing_period2(conn_) && !ngtcp2_conn_in_draining_period2(conn_)) {
        std::array<uint8_t, kMaxPacketSize> packet;
        ngtcp2_path_storage ps;
        ngtcp2_path_storage_zero(&ps);
        ngtcp2_pkt_info info{};
        ngtcp2_ssize written =
            ngtcp2_conn_write_connection_close(conn_, &ps.path, &info, packet.data(), packet.size(), &error, quic_now());
        if (written > 0) {
            const std::array<std::size_t, 1> size{static_cast<std::size_t>(written)};
            send_datagrams(*socket_, peer_, {packet.data(), size[0]}, size, send_path_);
        }
    }
    finish(std::move(text));
}

void Connection::close(uint64_t code, std::string_view reason) {
    ngtcp2_ccerr error;
    ngtcp2_ccerr_set_application_error(&error, code, reinterpret_cast<const uint8_t*>(reason.data()), reason.size());
    close_with(error, "closed locally");
}

void Connection::disconnect() {
    ngtcp2_ccerr error;
    ngtcp2_ccerr_default(&error);  // transport close, NO_ERROR
    close_with(error, "closed locally");
}

// Ends without a packet to the peer, unlike close() and disconnect(); lose_peer() does the same
// with a text of the caller's.
void Connection::abandon() { finish("abandoned"); }

void Connection::lose_peer(std::string text) { finish(std::move(text)); }

// The new timeout can bring the next expiry forward, and the flush is what gets the timer set for
// it.
void Connection::keep_alive(std::chrono::nanoseconds every) {
    if (closed_) return;
    ngtcp2_conn_set_keep_alive_timeout(conn_, static_cast<ngtcp2_duration>(every.count()));
    flush();
}

// closed_ and error_ are set before anyone is woken, so a resumed waiter finds both. conn_ and the
// streams stay until destruction, which lets readers still collect data that had arrived. The
// closing callback runs last, when the socket is already shut.
void Connection::finish(std::string text) {
    if (closed_) return;
    closed_ = true;
    error_ = std::move(text);
    expiry_timer_.cancel();
    notify();
    // Cancelling merely queues the completions. The sleepers remove themselves once they resume,
    // so the list does not change during this loop.
    for (auto* sleeper : sleepers_) sleeper->cancel();
    if (owns_socket_ && socket_) {
        boost::system::error_code ignored;
        socket_->close(ignored);
    }
    if (auto on_closed = std::move(on_closed_)) on_closed();
}

// ---- waiting --------------------------------------------------------------

Task<void> Connection::wait_change() {
    // The cancel made by notify() arrives as an error code. Redirecting it turns the wake-up into
    // a normal return instead of an exception, and the code itself does not matter.
    boost::system::error_code ec;
    co_await wake_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

// Wakes every coroutine waiting at this moment and leaves no mark for one that starts to wait
// afterwards.
void Connection::notify() { wake_.cancel(); }

// Returns on any change or at the deadline without saying which, so the caller has to look at the
// clock. The alarm is destroyed with the coroutine frame, and its weak pointer does not keep the
// connection alive.
Task<void> Connection::wait_change_until(Clock::time_point deadline) {
    asio::steady_timer alarm(executor_, deadline);
    // The alarm wakes every waiter, which is harmless: each one looks again.
    alarm.async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
        if (ec) return;
        if (auto self = weak.lock()) self->notify();
    });
    co_await wait_change();
}

// The earliest arrival among later streams of the same kind that nobody has accepted or released,
// or nothing if there are none. For stream 3, with stream 7 arrived at 10 s and stream 11 at 8 s,
// the answer is 8 s.
std::optional<Clock::time_point> Connection::later_stream_waiting_since(int64_t id) const {
    std::optional<Clock::time_point> since;
    for (auto it = streams_.upper_bound(id); it != streams_.end(); ++it) {
        const auto& [later, s] = *it;
        // Stream IDs of one kind and one initiator share their two lowest bits.
        if ((later & 3) != (id & 3) || s.accepted || s.released) continue;
        if (!since || s.arrived < *since) since = s.arrived;
    }
    return since;
}

// True if the connection is still open on return, false if it was closed beforehand or while
// sleeping; finish() cuts the sleep short.
Task<bool> Connection::sleep_until(Clock::time_point deadline) {
    auto keep = shared_from_this();
    if (closed_) co_return false;
    // Declared before its registration and so destroyed after it: sleepers_ does not keep a
    // pointer to a dead timer.
    asio::steady_timer timer(executor_, deadline);
    // Registered while it waits, even if the waiting coroutine is destroyed mid-way.
    struct Registration {
        std::vector<asio::steady_timer*>& sleepers;
        asio::steady_timer* timer;
        ~Registration() { std::erase(sleepers, timer); }
    } registration{sleepers_, &timer};
    sleepers_.push_back(&timer);
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    co_return !closed_;
}

// ---- streams: bookkeeping -------------------------------------------------

Connection::Stream& Connection::stream_entry(int64_t id) { return streams_[id]; }

// Finds a stream's entry or creates one for an ID not seen yet. With next_remote_uni_ at 11, an
// unknown stream 7 gives null, while 11 gets an entry. Creating one for 7 would bring back a
// stream that accept() has already passed.
Connection::Stream* Connection::live_stream(int64_t id) {
    if (auto it = streams_.find(id); it != streams_.end()) return &it->second;
    // A peer's stream below the next one to accept was accepted and is done with.
    if (is_remote(id)) {
        const int64_t next = ngtcp2_is_bidi_stream(id) ? next_remote_bidi_ : next_remote_uni_;
        if (id < next) return nullptr;
    }
    return &streams_[id];
}

// The lowest bit of a stream ID names the initiator, 1 for the server. On a client, stream 3 is
// therefore the peer's and stream 0 our own.
bool Connection::is_remote(int64_t id) const {
    bool server_initiated = (id & 1) != 0;
    return server_initiated != is_server_;
}

// Received bytes count against the stream's window and the connection's, so both must grow, once
// per byte consumed. The peer learns of it with a later flush().
void Connection::return_credit(int64_t id, std::size_t n) {
    ngtcp2_conn_extend_max_stream_offset(conn_, id, n);
    ngtcp2_conn_extend_max_offset(conn_, n);
}

// Drops the entry once neither side needs it. It may erase the Stream, so callers make it their
// last step and use no reference afterwards.
void Connection::maybe_forget(int64_t id) {
    auto it = streams_.find(id);
    if (it == streams_.end()) return;
    Stream& s = it->second;
    // A stream the peer opened for sending only is done with as soon as we
    // let go of it: ngtcp2 drops whatever else arrives on it and frees it by
    // itself once its data is in or the peer has answered our STOP_SENDING
    // with a reset. Its slot goes back at once, so a peer slow to answer
    // does not hold up the streams behind it.
    const bool remote_uni = is_remote(id) && !ngtcp2_is_bidi_stream(id);
    // Bidirectional streams and our own must also be closed in ngtcp2, which may still refer to
    // their unacknowledged chunks.
    if (!s.released || !(s.stack_closed || remote_uni)) return;
    // The peer may open one more stream of this kind once we are done with this one.
    if (is_remote(id) && conn_ != nullptr) {
        if (ngtcp2_is_bidi_stream(id)) {
            ngtcp2_conn_extend_max_streams_bidi(conn_, 1);
        } else {
            ngtcp2_conn_extend_max_streams_uni(conn_, 1);
        }
    }
    streams_.erase(it);
}

int Connection::on_stream_open(int64_t id) {
    live_stream(id);  // a peer's new stream: noted, with the time it arrived
    notify();
    return 0;
}

int Connection::on_recv_stream_data(uint32_t flags, int64_t id, const uint8_t* data, size_t size) {
    // Runs ahead of the stream's own handling, so data that is then discarded for a released
    // stream is reported too.
    if (on_peer_stream_data_ && is_remote(id))
        on_peer_stream_data_(id, size, (flags & NGTCP2_STREAM_DATA_FLAG_FIN) != 0, last_packet_received_);
    Stream* found = live_stream(id);
    // The stream was let go of, so its own window no longer matters. The connection's window is
    // shared, though, and would shrink for good if these bytes were not credited.
    if (found == nullptr) {
        ngtcp2_conn_extend_max_offset(conn_, size);
        return 0;
    }
    Stream& s = *found;
    if (s.released || s.ignore_input) {
        // Nobody will read this: give the credit back at once.
        ngtcp2_conn_extend_max_stream_offset(conn_, id, size);
        ngtcp2_conn_extend_max_offset(conn_, size);
    } else {
        std::string_view bytes(reinterpret_cast<const char*>(data), size);
        // A read waiting with nothing buffered ahead of it takes the data where it is
        // going: one copy, where the buffer would take two and grow for every stream.
        if (s.waiting_read != nullptr && unread(s.rx) == 0) {
            // If the read lacks 4 bytes and 10 arrive, 4 are copied and credited at once. The
            // other 6 go to the buffer and hold their credit until they are read.
            const std::size_t n = fill(*s.waiting_read, bytes);
            if (n > 0) return_credit(id, n);
            bytes.remove_prefix(n);
        }
        if (!bytes.empty()) {
            deliver(s.rx, bytes);
            buffered_ += bytes.size();
            if (buffered_ >= kBufferedBurstBytes) buffered_burst_ = true;
        }
    }
    if (flags & NGTCP2_STREAM_DATA_FLAG_FIN) s.rx.fin = true;
    // An empty frame without FIN is not progress, so it cannot put off the stall limit in
    // read_exact().
    if (size > 0 || s.rx.fin) s.last_progress = last_packet_received_;
    notify();
    return 0;
}

// Call with the number of bytes that leave the buffers. The minimum keeps the unsigned total from
// wrapping below zero. Memory is handed back once per burst: after 4 MiB was reached, when 64 KiB
// or less remain.
void Connection::drained(std::size_t n) {
    buffered_ -= std::min(n, buffered_);
    // The buffers of a burst (a market's snapshot filling the window) were freed
    // in the middle of the heap, where the C library keeps their pages: give them back.
    if (buffered_burst_ && buffered_ <= kBufferedCaughtUpBytes) {
        buffered_burst_ = false;
        return_free_memory();
    }
}

int Connection::on_acked_stream_data(int64_t id, uint64_t offset, uint64_t size) {
    auto it = streams_.find(id);
    if (it == streams_.end()) return 0;
    Stream& s = it->second;
    // With tx_base 0, chunks of 100 and 50 bytes and an acknowledgement up to 120, the first chunk
    // goes and tx_base becomes 100. The second ends at 150 and stays whole, because ngtcp2 may
    // still resend from it.
    const uint64_t acked_end = offset + size;
    // Acknowledgements come in order: drop every chunk wholly behind them.
    while (!s.tx.empty() && s.tx_base + s.tx.front().size() <= acked_end) {
        s.tx_base += s.tx.front().size();
        s.tx.pop_front();
    }
    return 0;
}

// The entry survives the close until release_stream(), so that data already buffered can still be
// read.
int Connection::on_stream_close(int64_t id) {
    auto it = streams_.find(id);
    if (it == streams_.end()) return 0;
    Stream& s = it->second;
    s.stack_closed = true;
    s.tx.clear();  // ngtcp2 no longer refers to the data
    s.tx_base = s.tx_end;
    // Bytes or a FIN that did not get out now never will. The mark makes a waiting write_all()
    // fail instead of waiting on.
    if (s.tx_written < s.tx_end || (s.fin_wanted && !s.fin_written)) s.tx_stopped = s.tx_stopped.value_or(0);
    notify();
    maybe_forget(id);
    return 0;
}

// The observer hears of a reset as an end without data. Bytes buffered before it stay, and
// read_some() hands them out before it reports the reset.
int Connection::on_stream_reset(int64_t id, uint64_t code) {
    if (on_peer_stream_data_ && is_remote(id)) on_peer_stream_data_(id, 0, true, last_packet_received_);
    Stream* found = live_stream(id);
    if (found == nullptr) return 0;
    Stream& s = *found;
    s.rx.reset = code;
    s.last_progress = last_packet_received_;
    notify();
    maybe_forget(id);
    return 0;
}

// From here on flush() passes over the stream and write_all() fails with this code. The reading
// side is left as it is.
int Connection::on_stream_stop_sending(int64_t id, uint64_t code) {
    auto it = streams_.find(id);
    if (it == streams_.end()) return 0;
    Stream& s = it->second;
    s.tx_stopped = code;
    notify();
    return 0;
}

// A handshake that settled on another protocol, or none, is refused here. The failure travels
// through ngtcp2_conn_read_pkt() to fail_read(), which closes with the text set here.
// handshake_done_ is thus true only with the expected protocol.
int Connection::on_handshake_completed() {
    if (negotiated_alpn() != alpn_) {
        callback_error_ = "no application protocol";
        return NGTCP2_ERR_CALLBACK_FAILURE;
    }
    handshake_done_ = true;
    notify();
    return 0;
}

// ---- operations -----------------------------------------------------------

Task<Status> Connection::handshake() {
    // Held in the coroutine's frame, this keeps the connection alive while it is suspended, even
    // if the caller drops its pointer. The other operations do the same.
    auto keep = shared_from_this();
    // Sends the client's first packet and sets the timer; without it nothing would start the
    // exchange.
    flush();
    while (!handshake_done_) {
        if (closed_) co_return fail(error_);
        co_await wait_change();
    }
    co_return Ok{};
}

Task<Result<int64_t>> Connection::open_bidi_stream() { return open_stream(ngtcp2_conn_open_bidi_stream); }

Task<Result<int64_t>> Connection::open_uni_stream() { return open_stream(ngtcp2_conn_open_uni_stream); }

// Opens a stream of our own, waiting while the peer's stream limit blocks it.
Task<Result<int64_t>> Connection::open_stream(OpenStreamFn open) {
    auto keep = shared_from_this();
    for (;;) {
        if (closed_) co_return fail(error_);
        int64_t id = -1;
        int rv = open(conn_, &id, nullptr);
        if (rv == 0) {
            Stream& s = stream_entry(id);
            // Our own streams count as accepted from the start, so later_stream_waiting_since()
            // does not take one for a stream left waiting.
            s.accepted = true;
            co_return id;
        }
        if (rv != NGTCP2_ERR_STREAM_ID_BLOCKED) co_return fail(ngtcp2_strerror(rv));
        co_await wait_change();
    }
}

// Hands out streams strictly in ID order: if 11 arrives before 7, the caller still gets 7 first.
// next_id is the member counter itself, and live_stream() relies on it to tell finished streams
// from new ones.
Task<Result<int64_t>> Connection::accept(int64_t& next_id) {
    auto keep = shared_from_this();
    for (;;) {
        // A stream that already arrived is handed out even after the
        // connection ended: its data may be complete.
        if (auto it = streams_.find(next_id); it != streams_.end()) {
            it->second.accepted = true;
            int64_t id = next_id;
            // The two low bits give initiator and kind, so the next stream of the same kind is 4
            // higher.
            next_id += 4;
            co_return id;
        }
        if (closed_) co_return fail(error_);
        flush();
        co_await wait_change();
    }
}

Task<Result<int64_t>> Connection::accept_uni_stream() { return accept(next_remote_uni_); }
Task<Result<int64_t>> Connection::accept_bidi_stream() { return accept(next_remote_bidi_); }

// Succeeds once ngtcp2 has taken the data, which does not mean that the peer has it. The string
// moves into the stream's queue and stays there until acknowledged. The entry is looked up again
// after every wait, since it may have been erased meanwhile.
Task<Status> Connection::write_all(int64_t id, std::string data, bool fin) {
    auto keep = shared_from_this();
    uint64_t target = 0;
    {
        auto it = streams_.find(id);
        if (it == streams_.end()) co_return fail("unknown stream");
        Stream& s = it->second;
        if (closed_) co_return fail(error_);
        if (s.tx_stopped) co_return fail("stream stopped by peer: error " + std::to_string(*s.tx_stopped));
        if (s.fin_wanted) co_return fail("stream already finished");
        s.tx_end += data.size();
        if (!data.empty()) s.tx.push_back(std::move(data));
        if (fin) s.fin_wanted = true;
        // The stream offset where this call's data ends: with 100 bytes queued before, writing 20
        // gives 120. Data queued later by another call does not hold this one up.
        target = s.tx_end;
    }
    flush();
    for (;;) {
        auto it = streams_.find(id);
        if (it == streams_.end()) co_return fail("stream closed");
        Stream& s = it->second;
        if (s.tx_stopped) co_return fail("stream stopped by peer: error " + std::to_string(*s.tx_stopped));
        if (s.tx_written >= target && (!fin || s.fin_written)) co_return Ok{};
        if (closed_) co_return fail(error_);
        co_await wait_change();
    }
}

Task<Status> Connection::read_exact(int64_t id, std::span<char> out, Clock::duration stall_limit) {
    auto keep = shared_from_this();
    // The maximum duration turns the stall check off, which also avoids adding it to a time point.
    const bool watch_stall = stall_limit != Clock::duration::max();
    ExactRead read{out};
    // However the read ends (done, failed, or its coroutine destroyed while it
    // waits), the stream stops writing into it.
    struct WaitingRead {
        Connection* conn;
        int64_t id;
        ExactRead* read;
        ~WaitingRead() {
            if (auto it = conn->streams_.find(id); it != conn->streams_.end() && it->second.waiting_read == read)
                it->second.waiting_read = nullptr;
        }
    } detach{this, id, &read};
    for (;;) {
        auto it = streams_.find(id);
        if (it == streams_.end()) co_return fail("unknown stream");
        Stream& s = it->second;
        // Buffered bytes are taken first, and the outcome is checked before closed_, so a message
        // that arrived in full is returned even after the connection ended.
        if (std::size_t n = fill(read, s.rx); n > 0) {
            return_credit(id, n);
            drained(n);
        }
        if (auto done = outcome(read, s.rx)) {
            if (done->ok()) flush();
            co_return std::move(*done);
        }
        if (closed_) co_return fail(error_);
        // Stalled: no progress for the whole limit while a later stream was waiting.
        std::optional<Clock::time_point> give_up_at;
        if (watch_stall) {
            if (auto waiting = later_stream_waiting_since(id)) {
                // Counted from the later of the last progress and the arrival of the waiting
                // stream. Progress at 10 s, a later stream at 25 s and a limit of 30 s give 55 s;
                // further data at 40 s moves that to 70 s.
                give_up_at = std::max(s.last_progress, *waiting) + stall_limit;
                if (Clock::now() >= *give_up_at) co_return fail("stream stalled");
            }
        }
        // Set after the buffer was drained into the read, so bytes that on_recv_stream_data()
        // copies in directly follow the earlier ones in order.
        s.waiting_read = &read;
        // Let the credit just returned go out before we wait for more.
        flush();
        if (give_up_at) {
            co_await wait_change_until(*give_up_at);
        } else {
            co_await wait_change();
        }
    }
}

Task<Result<std::size_t>> Connection::read_some(int64_t id, std::span<char> out) {
    auto keep = shared_from_this();
    for (;;) {
        auto it = streams_.find(id);
        if (it == streams_.end()) co_return fail("unknown stream");
        Stream& s = it->second;
        // Buffered bytes come before a reset, a FIN or a closed connection. A result of 0 means
        // the end of the stream, unless `out` was empty, which returns 0 at once.
        if (unread(s.rx) > 0 || out.empty()) {
            const std::size_t n = take(s.rx, out);
            return_credit(id, n);
            drained(n);
            flush();
            co_return n;
        }
        if (s.rx.reset) co_return fail("stream reset by peer: error " + std::to_string(*s.rx.reset));
        if (s.rx.fin) co_return std::size_t{0};
        if (closed_) co_return fail(error_);
        co_await wait_change();
    }
}

// Ends our interest in a stream; a second call does nothing. Input that arrives later is discarded
// by on_recv_stream_data(). What is returned here is not sent until the next flush().
void Connection::release_stream(int64_t id) {
    auto it = streams_.find(id);
    if (it == streams_.end() || it->second.released) return;
    Stream& s = it->second;
    s.released = true;
    // A unidirectional stream of our own has nothing to read, so there is no credit to return and
    // nothing to ask the peer to stop.
    const bool has_read_side = ngtcp2_is_bidi_stream(id) || is_remote(id);
    drained(unread(s.rx));
    if (conn_ != nullptr && !closed_ && has_read_side) {
        // Bytes we were given but never read still hold connection credit.
        if (std::size_t left = unread(s.rx); left > 0) ngtcp2_conn_extend_max_offset(conn_, left);
        // Ask the peer to stop; ngtcp2 credits whatever else arrives.
        if (!s.stack_closed && !s.rx.fin && !s.rx.reset) ngtcp2_conn_shutdown_stream_read(conn_, 0, id, 0);
    }
    clear(s.rx);
    maybe_forget(id);
}

// Discards input, buffered and future, while the stream stays open for writing. The peer is not
// asked to stop, and its FIN or reset is still recorded. Credit is returned before the clear,
// which loses the count of unread bytes.
void Connection::ignore_stream_input(int64_t id) {
    auto it = streams_.find(id);
    if (it == streams_.end()) return;
    Stream& s = it->second;
    s.ignore_input = true;
    if (std::size_t left = unread(s.rx); left > 0 && conn_ != nullptr) return_credit(id, left);
    drained(unread(s.rx));
    clear(s.rx);
}

}  // namespace vornel::quic
