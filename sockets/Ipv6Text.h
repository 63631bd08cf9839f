#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vandrel {

using TIdIPv6Bytes = std::array<std::uint8_t, 16>;

// An IPv6 address in its text form (RFC 4291, 2.2: eight groups of one to
// four hexadecimal digits, one "::" for a run of zero groups, the last 32
// bits optionally as a dotted quad of plain decimals), optionally followed
// by '%' and a zone: an interface's name or number (RFC 4007, 11). Fills
// bytes, and zone with what follows the '%' (empty when there is none).
// False for every other text; bytes and zone are then unspecified.
bool ParseIPv6Text(std::string_view text, TIdIPv6Bytes& bytes, std::string_view& zone);

// The text of an IPv6 address as RFC 5952 recommends it: lower-case
// hexadecimal without leading zeros, the longest run of two or more zero
// groups (the first of equal runs) as "::", and an IPv4-mapped address
// (::ffff:0:0/96) with its last 32 bits as a dotted quad.
std::string IPv6ToText(const std::uint8_t* bytes);

} // namespace vandrel
