#pragma once
// The UDP side of a QUIC endpoint, the same for the client's socket and a
// server's: large kernel buffers, datagrams read in batches without blocking.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <boost/asio/ip/udp.hpp>

namespace vornel::quic {

inline constexpr std::size_t receive_buffer_size = 65536;
// Datagrams read before the replies go out: few system calls, yet acknowledgements stay prompt.
inline constexpr std::size_t batch_size = 64;

// "address:port", an IPv6 address in brackets.
std::string endpoint_text(const boost::asio::ip::udp::endpoint& endpoint);

// Room in the kernel for a burst of packets while the strand is busy.
void enlarge_buffers(boost::asio::ip::udp::socket& socket);

// One datagram without blocking into `buffer` (its size: the most read); false when none is waiting.
bool receive_now(boost::asio::ip::udp::socket& socket, std::vector<uint8_t>& buffer, boost::asio::ip::udp::endpoint& from,
                 std::size_t& size);

}  // namespace vornel::quic
