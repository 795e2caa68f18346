#pragma once
// The UDP side of a QUIC endpoint, the same for the client's socket and a
// server's: large kernel buffers, datagrams read and written in batches
// (recvmmsg, sendmmsg, and segmentation offload where the kernel has it), so
// a burst of packets costs a system call or two, not one per packet.
#include <sys/socket.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/ip/udp.hpp>

namespace vornel::quic {

// Room for any UDP datagram.
inline constexpr std::size_t kReceiveBufferSize = 65536;
// Datagrams read before the replies go out: few system calls, yet acknowledgements stay prompt.
inline constexpr std::size_t kBatchSize = 64;
// Reads one system call makes: a datagram each, or a coalesced run (a whole burst of the
// sender's, up to its send quantum of 64 KiB). Each slot has room for any datagram, and
// the pages a slot was ever written to stay resident: a few slots, not a burst's worth.
inline constexpr std::size_t kReceiveBatchSlots = 4;

// "address:port", an IPv6 address in brackets.
std::string endpoint_text(const boost::asio::ip::udp::endpoint& endpoint);

// The errors a connected socket reports once the peer's host has answered
// with ICMP (port or host unreachable): nothing of ours reaches that server.
bool peer_unreachable(int error);
// "QUIC connection to <address> refused: <why>" (or "unreachable").
std::string peer_unreachable_text(const boost::asio::ip::udp::endpoint& peer, int error);

// Room in the kernel for a burst of packets while the strand is busy.
void enlarge_buffers(boost::asio::ip::udp::socket& socket);

// One datagram without blocking into `buffer` (its size: the most read); false when none is waiting.
bool receive_now(boost::asio::ip::udp::socket& socket, std::vector<uint8_t>& buffer, boost::asio::ip::udp::endpoint& from,
                 std::size_t& size);

// Memory mapped on its own and left untouched: its pages become resident only
// as far as they are written, and all go back to the system when it is freed.
struct MappedBytes {
    explicit MappedBytes(std::size_t size);
    MappedBytes(const MappedBytes&) = delete;
    MappedBytes& operator=(const MappedBytes&) = delete;
    ~MappedBytes();

    uint8_t* data;
    std::size_t size;
};

// Asks the kernel to hand over a run of equal datagrams from one sender as one
// buffer (UDP GRO) where it can: one copy and one read for a whole burst. A
// kernel without it goes on handing over each datagram on its own.
void receive_coalesced(boost::asio::ip::udp::socket& socket);

// Datagrams read together: each read fills a slot of its own, with its sender;
// a slot holds one datagram, or a coalesced run of them.
struct ReceivedDatagrams {
    explicit ReceivedDatagrams(std::size_t slots = kReceiveBatchSlots);

    struct Datagram {
        std::span<const uint8_t> bytes;
        std::size_t slot;
    };

    std::size_t slots;
    MappedBytes storage;  // slots * kReceiveBufferSize bytes
    std::vector<iovec> buffers;
    std::vector<sockaddr_storage> senders;
    std::vector<std::array<char, 64>> controls;  // per slot: the size of a coalesced run's datagrams
    std::vector<mmsghdr> headers;
    std::size_t filled = 0;           // slots the last read filled
    int error = 0;                    // why the last read failed (errno), 0: it did not, or nothing was waiting
    std::vector<Datagram> datagrams;  // of the last read, in the order they came
};

// Reads what is waiting, up to one read per slot, without blocking: the
// number of slots filled, 0 when none was waiting or the read failed (then
// `batch.error` says why). The datagrams are then in `batch.datagrams`.
std::size_t receive_batch(boost::asio::ip::udp::socket& socket, ReceivedDatagrams& batch);
boost::asio::ip::udp::endpoint sender(const ReceivedDatagrams& batch, std::size_t slot);

// The datagrams of what one read brought: the whole of it, or, when the kernel
// coalesced a run, `segment`-byte datagrams (the last one perhaps shorter).
// `segment` 0: not coalesced.
std::vector<std::span<const uint8_t>> split_run(std::span<const uint8_t> slot, std::size_t segment);

// How one socket sends: whether the kernel segments a run of equal packets for
// us (UDP GSO). The first refusal turns it off for good.
struct SendPath {
    bool segmentation = false;
    int peer_error = 0;  // a send failed for peer_unreachable(): the errno, for the owner to act on
};

// Segmentation where the kernel knows it (asked once; a kernel without it would
// send a run as one large datagram).
SendPath send_path_of(boost::asio::ip::udp::socket& socket);

// Most datagrams one segmented send carries (the kernel's UDP_MAX_SEGMENTS),
// and most bytes (what fits one IP packet).
inline constexpr std::size_t kMaxSegments = 64;
inline constexpr std::size_t kMaxSegmentedBytes = 65000;

// Sends `sizes.size()` datagrams to `to`, laid out back to back in `bytes`, in
// order. Runs of equal-sized datagrams (and a shorter last one) go as one
// segmented send where the kernel can, the rest through sendmmsg. When the
// socket buffer is full it waits for room rather than lose a packet; a
// datagram the kernel refuses otherwise is dropped and left to loss recovery,
// except that a peer the kernel knows unreachable ends the send and is noted
// in `path.peer_error`.
// Returns the number of datagrams the kernel took.
std::size_t send_datagrams(boost::asio::ip::udp::socket& socket, const boost::asio::ip::udp::endpoint& to,
                           std::span<const uint8_t> bytes, std::span<const std::size_t> sizes, SendPath& path);

// The runs one send carries, as counts of datagrams: each run is datagrams of
// one size, perhaps ended by a shorter one, within kMaxSegments and
// kMaxSegmentedBytes. Without segmentation every run is one datagram.
std::vector<std::size_t> segment_runs(std::span<const std::size_t> sizes, bool segmentation);

}  // namespace vornel::quic
