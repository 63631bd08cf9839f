#pragma once

#include <cstdint>

namespace vandrel {

// The Internet checksum (RFC 1071) of length bytes, as the value to put in
// network order into a message's checksum field; over a whole message,
// that field included, 0 when it holds.
inline std::uint16_t InternetChecksum(const std::uint8_t* p, int length) {
    std::uint32_t sum = 0;
    int i = 0;
    for (; i + 1 < length; i += 2)
        sum += static_cast<std::uint32_t>(p[i] << 8 | p[i + 1]);
    if (i < length)
        sum += static_cast<std::uint32_t>(p[i] << 8);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum & 0xFFFF);
}

} // namespace vandrel
