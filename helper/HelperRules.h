#pragma once

// What the helper lets through, both ways. A stand-in is to its user what a
// ping socket is: it sends only echo requests with the helper's identifier
// to one unicast address, and it is handed only the answers and errors of
// the request it sent last. Pure functions over the bytes as the sockets
// give them, so that tables hold them to every case.

#include <cstddef>
#include <cstdint>

namespace vandrel {

// The longest echo request a stand-in may send: the engine's longest
// (kLongestEchoRequest of the socket seam), which the helper does not link.
inline constexpr std::size_t kLongestHelperRequest = 52;

// Whether a read of a stand-in may go out on the raw socket: 0, or EPERM.
// received: the frame and the request as one read gave them (length bytes);
// cut: the read was cut short (MSG_TRUNC). identifier: bytes 4-5 of our
// requests as they stand on the wire.
int CheckRequest(bool v6, const std::uint8_t identifier[2], const std::uint8_t* received,
                 std::size_t length, bool cut);

// Whether an address is one host's, so that a request to it has one
// answer: not multicast, broadcast or unspecified. address: IPv4 in the
// first 4 bytes.
bool IsUnicast(bool v6, const std::uint8_t address[16]);

// The request a stand-in sent last, open until its echo reply has been
// handed on. An error about it leaves it open: a redirect or a source
// quench is passed over by the engine, and the reply may still come.
struct TOpenRequest {
    bool Open = false;
    std::uint8_t Destination[16] = {}; // IPv4 in the first 4
    std::uint8_t Identifier[2] = {};   // bytes 4-5 of the request
    std::uint8_t Sequence[2] = {};     // bytes 6-7 of the request
};

// The open request for a read that CheckRequest let through.
TOpenRequest OpenRequest(const std::uint8_t* received);

// Whether one stand-in is handed a message that a raw socket read: an echo
// reply from the address its open request went to, with that request's
// identifier and sequence number; or an ICMP error whose quoted packet is
// that request (an ICMP echo request to that address with that identifier
// and sequence number). message: IPv4 from its IP header, IPv6 from its
// ICMPv6 header; source: its sender, IPv4 in the first 4 bytes.
bool HandsOn(const TOpenRequest& open, bool v6, const std::uint8_t* message, std::size_t length,
             const std::uint8_t source[16]);

// Whether a message that a raw socket read is an echo reply, which ends
// the exchange it answers.
bool IsEchoReply(bool v6, const std::uint8_t* message, std::size_t length);

// The length of the IPv4 header that packet starts with, or 0 when it does
// not start with a whole one.
std::size_t Ipv4HeaderLength(const std::uint8_t* packet, std::size_t length);

} // namespace vandrel
