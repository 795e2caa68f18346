/*
 * Moves UDP datagrams between a socket and flat byte storage in batches, keeping system calls few.
 * On the way in, receive_batch points each kernel header at its slot of one mapped block, then
 * cuts a coalesced run back into datagrams that are views into that block. On the way out,
 * segment_runs groups packet sizes into runs, and send_datagrams turns each run into one message,
 * falling back to single datagrams when a segmented one is refused. The caller's SendPath carries
 * the outcome from one send to the next: whether to go on segmenting, and the error of an
 * unreachable peer.
 */
#include "feed/quic/datagrams.hpp"

#include <netinet/in.h>
#include <sys/mman.h>
#include <netinet/udp.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>

namespace vornel::quic {
namespace {

namespace asio = boost::asio;
using udp = asio::ip::udp;

// Room in the kernel for a burst of packets while the strand is busy.
constexpr int kSocketBufferBytes = 4 * 1024 * 1024;
// Most messages one sendmmsg takes (the kernel's UIO_MAXIOV).
constexpr std::size_t kMaxMessagesPerSend = 1024;

// The length comes from the kernel, so it is cut to the source and then to the endpoint's
// capacity, which is smaller than sockaddr_storage; resize() throws beyond that capacity.
udp::endpoint endpoint_of(const sockaddr_storage& addr, socklen_t length) {
    udp::endpoint endpoint;
    const std::size_t n = std::min<std::size_t>(length, sizeof addr);
    std::memcpy(endpoint.data(), &addr, std::min<std::size_t>(n, endpoint.capacity()));
    endpoint.resize(std::min<std::size_t>(n, endpoint.capacity()));
    return endpoint;
}

// Blocks until the socket has room to send again.
void wait_writable(int fd) {
    // No timeout: the calling thread, and whatever else runs on it, stands still until poll
    // reports something. An error condition on the socket also ends the wait, and the caller's
    // next send then reports it.
    pollfd wanted{fd, POLLOUT, 0};
    while (::poll(&wanted, 1, -1) < 0 && errno == EINTR) {
    }
}

// The kernel lets this socket segment a send (UDP GSO, Linux 4.18 on). An older
// kernel would ignore the request and send the whole run as one datagram: ask first.
bool kernel_segments(int fd) {
    // Only whether the option is known counts; the segment size read back is ignored.
    int size = 0;
    socklen_t length = sizeof size;
    return ::getsockopt(fd, IPPROTO_UDP, UDP_SEGMENT, &size, &length) == 0;
}

// Control data of one segmented send: the size of its segments.
struct SegmentControl {
    // Aligned as cmsghdr because the bytes are accessed through that type.
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(uint16_t))> bytes{};
};

}  // namespace

std::string endpoint_text(const udp::endpoint& endpoint) {
    std::string address = endpoint.address().to_string();
    if (endpoint.address().is_v6()) address = "[" + address + "]";
    return address + ":" + std::to_string(endpoint.port());
}

bool peer_unreachable(int error) { return error == ECONNREFUSED || error == EHOSTUNREACH || error == ENETUNREACH; }

std::string peer_unreachable_text(const udp::endpoint& peer, int error) {
    const char* outcome = error == ECONNREFUSED ? " refused: " : " unreachable: ";
    return "QUIC connection to " + endpoint_text(peer) + outcome + std::generic_category().message(error);
}

void enlarge_buffers(udp::socket& socket) {
    boost::system::error_code ignored;
    // A refusal is ignored: the socket then keeps the buffer size it had.
    socket.set_option(asio::socket_base::receive_buffer_size(kSocketBufferBytes), ignored);
    socket.set_option(asio::socket_base::send_buffer_size(kSocketBufferBytes), ignored);
}

bool receive_now(udp::socket& socket, std::vector<uint8_t>& buffer, udp::endpoint& from, std::size_t& size) {
    for (;;) {
        sockaddr_storage addr{};
        socklen_t addrlen = sizeof addr;
        // Without MSG_TRUNC the count never exceeds the buffer, so a longer datagram arrives cut
        // off. An empty datagram counts as received, with size 0. On false, `from` and `size` are
        // left as they were.
        ssize_t n = ::recvfrom(socket.native_handle(), buffer.data(), buffer.size(), MSG_DONTWAIT,
                               reinterpret_cast<sockaddr*>(&addr), &addrlen);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        from = endpoint_of(addr, addrlen);
        size = static_cast<std::size_t>(n);
        return true;
    }
}

MappedBytes::MappedBytes(std::size_t bytes) : data(nullptr), size(bytes) {
    // A size of 0 makes mmap fail, hence bad_alloc. When the constructor throws, the destructor
    // does not run, so munmap never sees a failed mapping.
    void* block = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) throw std::bad_alloc();
    // Small pages: a huge page would make the whole of it resident at the first write.
    (void)::madvise(block, size, MADV_NOHUGEPAGE);
    data = static_cast<uint8_t*>(block);
}

MappedBytes::~MappedBytes() { ::munmap(data, size); }

void receive_coalesced(udp::socket& socket) {
    const int on = 1;
    // Refused by a kernel without it: datagrams then come one by one, which is fine.
    (void)::setsockopt(socket.native_handle(), IPPROTO_UDP, UDP_GRO, &on, sizeof on);
}

// At least one slot, since storage cannot map zero bytes. The other members are sized from
// `slots`, so it must stay declared first; 4 slots map 262144 bytes.
ReceivedDatagrams::ReceivedDatagrams(std::size_t slot_count)
    : slots(std::max<std::size_t>(1, slot_count)),
      storage(slots * kReceiveBufferSize),
      buffers(slots),
      senders(slots),
      controls(slots),
      headers(slots) {}

std::size_t receive_batch(udp::socket& socket, ReceivedDatagrams& batch) {
    for (std::size_t i = 0; i < batch.slots; ++i) {
        // Every header is rebuilt before each read because recvmmsg overwrites the name and
        // control lengths with what it delivered; reusing them would shrink the room for the next
        // read.
        batch.buffers[i] = iovec{batch.storage.data + i * kReceiveBufferSize, kReceiveBufferSize};
        batch.headers[i] = mmsghdr{};
        msghdr& header = batch.headers[i].msg_hdr;
        header.msg_name = &batch.senders[i];
        header.msg_namelen = sizeof(sockaddr_storage);
        header.msg_iov = &batch.buffers[i];
        header.msg_iovlen = 1;
        header.msg_control = batch.controls[i].data();
        header.msg_controllen = batch.controls[i].size();
    }
    batch.filled = 0;
    batch.error = 0;
    batch.datagrams.clear();
    int n = -1;
    do {
        n = ::recvmmsg(socket.native_handle(), batch.headers.data(), static_cast<unsigned>(batch.slots), MSG_DONTWAIT,
                       nullptr);
    } while (n < 0 && errno == EINTR);
    // An empty socket is no error: it returns 0 with `error` still 0, which is how callers tell it
    // from a failed read.
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) batch.error = errno;
    if (n <= 0) return 0;
    batch.filled = static_cast<std::size_t>(n);
    for (std::size_t i = 0; i < batch.filled; ++i) {
        msghdr& header = batch.headers[i].msg_hdr;
        std::size_t segment = 0;
        for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
            // The length check ensures a whole int is there to copy. Without this control message
            // `segment` stays 0 and the slot counts as one datagram.
            if (c->cmsg_level == IPPROTO_UDP && c->cmsg_type == UDP_GRO && c->cmsg_len >= CMSG_LEN(sizeof(int))) {
                int size = 0;
                std::memcpy(&size, CMSG_DATA(c), sizeof size);
                segment = size > 0 ? static_cast<std::size_t>(size) : 0;
            }
        }
        const std::span<const uint8_t> slot{batch.storage.data + i * kReceiveBufferSize, batch.headers[i].msg_len};
        // These spans point into batch.storage, so they hold only until the next read into this
        // batch or its destruction.
        for (auto bytes : split_run(slot, segment)) batch.datagrams.push_back({bytes, i});
    }
    return batch.filled;
}

std::vector<std::span<const uint8_t>> split_run(std::span<const uint8_t> slot, std::size_t segment) {
    // A segment of 0 must leave here, as the loop below would never advance. An empty slot also
    // returns here, as one empty datagram.
    if (segment == 0 || segment >= slot.size()) return {slot};
    std::vector<std::span<const uint8_t>> run;
    // 3000 bytes with segment 1200 give 1200, 1200 and 600.
    for (std::size_t at = 0; at < slot.size(); at += segment) {
        run.push_back(slot.subspan(at, std::min(segment, slot.size() - at)));
    }
    return run;
}

udp::endpoint sender(const ReceivedDatagrams& batch, std::size_t slot) {
    // Uses the address length the last read left in the header, so `slot` must be below
    // batch.filled.
    return endpoint_of(batch.senders[slot], batch.headers[slot].msg_hdr.msg_namelen);
}

SendPath send_path_of(udp::socket& socket) { return SendPath{kernel_segments(socket.native_handle())}; }

std::vector<std::size_t> segment_runs(std::span<const std::size_t> sizes, bool segmentation) {
    std::vector<std::size_t> runs;
    for (std::size_t first = 0; first < sizes.size();) {
        std::size_t count = 1;
        std::size_t total = sizes[first];
        // Sizes 1200, 1200, 700, 1200 give runs of 3 and 1: the 700 closes the first. A larger
        // datagram starts a new run. At 1200 bytes each the byte limit ends a run at 54 datagrams
        // (64800 bytes), before the count limit does.
        while (segmentation && first + count < sizes.size() && count < kMaxSegments) {
            const std::size_t next = sizes[first + count];
            if (next > sizes[first] || total + next > kMaxSegmentedBytes) break;
            total += next;
            ++count;
            // Only the last segment may be shorter than the others.
            if (next < sizes[first]) break;
        }
        runs.push_back(count);
        first += count;
    }
    return runs;
}

std::size_t send_datagrams(udp::socket& socket, const udp::endpoint& to, std::span<const uint8_t> bytes,
                           std::span<const std::size_t> sizes, SendPath& path) {
    const std::vector<std::size_t> runs = segment_runs(sizes, path.segmentation);
    // Sized once up front: the headers keep pointers into `buffers` and `controls`, which must not
    // reallocate before the last send.
    std::vector<iovec> buffers(runs.size());
    std::vector<mmsghdr> headers(runs.size());
    std::vector<SegmentControl> controls(runs.size());
    std::vector<std::size_t> first_of_run(runs.size());
    std::vector<std::size_t> offset_of_run(runs.size());
    std::size_t first = 0;
    std::size_t offset = 0;
    for (std::size_t r = 0; r < runs.size(); ++r) {
        std::size_t length = 0;
        for (std::size_t k = 0; k < runs[r]; ++k) length += sizes[first + k];
        first_of_run[r] = first;
        offset_of_run[r] = offset;
        // sendmmsg does not write through these; the kernel's interface lacks const.
        buffers[r] = iovec{const_cast<uint8_t*>(bytes.data() + offset), length};
        msghdr& header = headers[r].msg_hdr;
        header.msg_name = const_cast<sockaddr*>(to.data());
        header.msg_namelen = static_cast<socklen_t>(to.size());
        header.msg_iov = &buffers[r];
        header.msg_iovlen = 1;
        if (runs[r] > 1) {
            header.msg_control = controls[r].bytes.data();
            header.msg_controllen = controls[r].bytes.size();
            cmsghdr* control = CMSG_FIRSTHDR(&header);
            control->cmsg_level = IPPROTO_UDP;
            control->cmsg_type = UDP_SEGMENT;
            control->cmsg_len = CMSG_LEN(sizeof(uint16_t));
            // Fits 16 bits, because a run of several datagrams totals at most kMaxSegmentedBytes.
            const auto segment = static_cast<uint16_t>(sizes[first]);
            std::memcpy(CMSG_DATA(control), &segment, sizeof segment);
        }
        first += runs[r];
        offset += length;
    }

    std::size_t sent = 0;
    for (std::size_t next = 0; next < runs.size();) {
        const std::size_t batch = std::min(runs.size() - next, kMaxMessagesPerSend);
        const int n = ::sendmmsg(socket.native_handle(), headers.data() + next, static_cast<unsigned>(batch), 0);
        if (n > 0) {
            // The kernel may take only some of the messages. With runs of 4, 1 and 3 and n = 2,
            // `sent` grows by 5 and the next call starts at the third run.
            for (std::size_t r = next; r < next + static_cast<std::size_t>(n); ++r) sent += runs[r];
            next += static_cast<std::size_t>(n);
            continue;
        }
        // errno means something only after a negative result; a result of 0 is handled as a full
        // buffer.
        const int error = n < 0 ? errno : EAGAIN;
        if (error == EINTR) continue;
        if (error == EAGAIN || error == EWOULDBLOCK) {
            wait_writable(socket.native_handle());
            continue;
        }
        if (peer_unreachable(error)) {
            // An ICMP error queued on a connected socket: the rest would go nowhere.
            path.peer_error = error;
            break;
        }
        if (runs[next] > 1) {
            // A segmented send refused (a device without the offload answers EIO, a
            // path narrower than the segments EINVAL): this run goes again one
            // datagram at a time, and so does every later one.
            path.segmentation = false;
            // With segmentation off every run is one datagram, so the nested call cannot recurse
            // again. Runs already built for this call still go out segmented first and come back
            // here if refused; the cleared flag takes effect from the next call's grouping.
            SendPath single{false};
            sent += send_datagrams(socket, to, bytes.subspan(offset_of_run[next]),
                                   sizes.subspan(first_of_run[next], runs[next]), single);
            if (single.peer_error != 0) {
                path.peer_error = single.peer_error;
                break;
            }
        }
        // Otherwise refused outright: dropped, as a lost packet would be.
        ++next;
    }
    return sent;
}

}  // namespace vornel::quic
