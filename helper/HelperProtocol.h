#pragma once

// What passes between the raw-socket helper (vandrel-ping-helper) and the
// program that started it. The channel is the helper's standard input, an
// AF_UNIX SOCK_SEQPACKET socket; each stand-in is the program's end of a
// SOCK_SEQPACKET pair that the helper makes and passes over the channel.
// Every message, both ways, is one THelperFrame, followed by the bytes the
// frame's kind says.
//
//   helper to program, on the channel, once at start: kHello
//   program to helper, on the channel: kOpen; answered kOpened, with the
//     program's end of a new stand-in passed beside it (SCM_RIGHTS) when
//     Result is 0
//   program to helper, on a stand-in: kSend and the echo request; answered
//     kSent
//   helper to program, on a stand-in: kDatagram and the message that the
//     raw socket read (IPv4 with its IP header, IPv6 from its ICMPv6 header)

#include <cstdint>

namespace vandrel {

inline constexpr std::uint32_t kHelperMagic = 0x56504850; // "VPHP"
inline constexpr std::uint32_t kHelperVersion = 1;
// Stand-ins one helper keeps at once; the next is refused with EMFILE.
inline constexpr int kMostStandIns = 64;

enum THelperKind : std::uint32_t {
    kHello = 1,    // Result: kHelperVersion; Family: bit 0 IPv4, bit 1 IPv6 at hand;
                   // Address[0..3]: kHelperMagic, least significant byte first;
                   // Address[4..5]: the identifier the helper holds requests to
    kOpen = 2,     // Family: 4 or 6
    kOpened = 3,   // Result: 0, or -errno (EAFNOSUPPORT, EMFILE, EPROTO)
    kSend = 4,     // Ttl, ScopeId, Port, Address: where and how the request goes
    kSent = 5,     // Result: what sendto gave, or -errno (EPERM for a refused request)
    kDatagram = 6, // Result: the bytes that follow; Address, ScopeId: the sender;
                   // Ttl: the hop limit received over IPv6, -1 when none came
};

struct THelperFrame {
    std::uint32_t Kind = 0;
    std::int32_t Result = 0;
    std::int32_t Ttl = -1; // kSend: -1 for the system's own
    std::uint32_t ScopeId = 0;
    std::uint8_t Port[2] = {};
    std::uint8_t Family = 0;
    std::uint8_t Pad = 0;
    std::uint8_t Address[16] = {}; // an IPv4 address in the first 4
};
static_assert(sizeof(THelperFrame) == 36, "the frame has no padding of its own");

} // namespace vandrel
