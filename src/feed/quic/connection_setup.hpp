#pragma once
// What making a connection takes on either side: the client's construction
// is in connection.cpp, the server's beside the listener (the simulator's and
// the tests' server, which the client does not link).
#include <cstddef>
#include <cstdint>

#include <ngtcp2/ngtcp2.h>

#include "feed/quic/connection.hpp"

namespace vornel::quic {

// Server-initiated stream IDs end in binary 01 (bidi) and 11 (uni), client ones in 00 and 10.
inline constexpr int64_t kFirstServerBidi = 1;
inline constexpr int64_t kFirstServerUni = 3;
inline constexpr int64_t kFirstClientBidi = 0;
inline constexpr int64_t kFirstClientUni = 2;

inline constexpr std::size_t kCidLength = 18;

// Bytes from GnuTLS's random generator; aborts when it fails (key material cannot come from anywhere else).
void random_bytes(uint8_t* dest, size_t size);
// The callbacks both sides install; each side adds its own for the first packets.
ngtcp2_callbacks common_callbacks();
ngtcp2_settings make_settings();
ngtcp2_transport_params make_params(const Limits& limits);

}  // namespace vornel::quic
