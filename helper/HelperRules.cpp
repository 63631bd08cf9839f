#include "HelperRules.h"

#include "HelperProtocol.h"

#include <cerrno>
#include <cstring>

namespace vandrel {

namespace {

constexpr std::uint8_t kEchoRequest = 8;
constexpr std::uint8_t kEchoReply = 0;
constexpr std::uint8_t kEchoRequest6 = 128;
constexpr std::uint8_t kEchoReply6 = 129;
constexpr std::uint8_t kProtocolIcmp = 1;
constexpr std::uint8_t kNextHeaderIcmp6 = 58;
constexpr std::size_t kIcmpHeader = 8;
constexpr std::size_t kIpv6Header = 40;

std::size_t AddressLength(bool v6) {
    return v6 ? 16 : 4;
}

// The errors an echo exchange reads: IPv4 destination unreachable, source
// quench, redirect, time exceeded, parameter problem; ICMPv6 destination
// unreachable, packet too big, time exceeded, parameter problem.
bool IsError(bool v6, std::uint8_t type) {
    if (v6)
        return type >= 1 && type <= 4;
    return type == 3 || type == 4 || type == 5 || type == 11 || type == 12;
}

// Whether an ICMP header (8 bytes at least) carries the open request's
// identifier and sequence number.
bool SameExchange(const TOpenRequest& open, const std::uint8_t* icmp) {
    return std::memcmp(icmp + 4, open.Identifier, 2) == 0 &&
           std::memcmp(icmp + 6, open.Sequence, 2) == 0;
}

// Whether the packet that an error quotes is the open request: its IP
// header (ICMP, to the request's destination; IPv4 a first fragment, IPv6
// with no extension header, as ours never have one), then an echo request.
bool QuotesRequest(const TOpenRequest& open, bool v6, const std::uint8_t* quoted,
                   std::size_t length) {
    std::size_t header = 0;
    const std::uint8_t* destination = nullptr;
    if (v6) {
        if (length < kIpv6Header || quoted[0] >> 4 != 6 || quoted[6] != kNextHeaderIcmp6)
            return false;
        header = kIpv6Header;
        destination = quoted + 24;
    } else {
        header = Ipv4HeaderLength(quoted, length);
        const bool firstFragment = (quoted[6] & 0x1F) == 0 && quoted[7] == 0;
        if (header == 0 || quoted[9] != kProtocolIcmp || !firstFragment)
            return false;
        destination = quoted + 16;
    }
    if (std::memcmp(destination, open.Destination, AddressLength(v6)) != 0 ||
        length - header < kIcmpHeader)
        return false;
    const std::uint8_t* request = quoted + header;
    return request[0] == (v6 ? kEchoRequest6 : kEchoRequest) && SameExchange(open, request);
}

// Where the ICMP header of a raw socket's message starts, or length when
// the message is too short to hold one.
std::size_t IcmpStart(bool v6, const std::uint8_t* message, std::size_t length) {
    const std::size_t start = v6 ? 0 : Ipv4HeaderLength(message, length);
    if ((!v6 && start == 0) || length - start < kIcmpHeader)
        return length;
    return start;
}

} // namespace

std::size_t Ipv4HeaderLength(const std::uint8_t* packet, std::size_t length) {
    if (length < 20 || packet[0] >> 4 != 4)
        return 0;
    const std::size_t header = static_cast<std::size_t>(packet[0] & 0x0F) * 4;
    return header >= 20 && header <= length ? header : 0;
}

bool IsUnicast(bool v6, const std::uint8_t address[16]) {
    if (v6) {
        static constexpr std::uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0,    0,
                                                           0, 0, 0, 0, 0xFF, 0xFF};
        static constexpr std::uint8_t kUnspecified[16] = {};
        // ff00::/8 is multicast; an IPv4-mapped address names an IPv4 host,
        // which no ICMPv6 request reaches.
        return address[0] != 0xFF && std::memcmp(address, kUnspecified, 16) != 0 &&
               std::memcmp(address, kMappedPrefix, 12) != 0;
    }
    static constexpr std::uint8_t kBroadcast[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    // 224.0.0.0/4 is multicast, 0.0.0.0/8 "this network".
    return (address[0] & 0xF0) != 0xE0 && address[0] != 0 &&
           std::memcmp(address, kBroadcast, 4) != 0;
}

int CheckRequest(bool v6, const std::uint8_t identifier[2], const std::uint8_t* received,
                 std::size_t length, bool cut) {
    if (cut || length < sizeof(THelperFrame))
        return EPERM;
    THelperFrame frame;
    std::memcpy(&frame, received, sizeof frame);
    const std::uint8_t* request = received + sizeof frame;
    const std::size_t requestLength = length - sizeof frame;
    const bool echo = frame.Kind == kSend && requestLength >= kIcmpHeader &&
                      requestLength <= kLongestHelperRequest &&
                      request[0] == (v6 ? kEchoRequest6 : kEchoRequest) && request[1] == 0 &&
                      std::memcmp(request + 4, identifier, 2) == 0;
    const bool ttl = frame.Ttl == -1 || (frame.Ttl >= 1 && frame.Ttl <= 255);
    return echo && ttl && IsUnicast(v6, frame.Address) ? 0 : EPERM;
}

TOpenRequest OpenRequest(const std::uint8_t* received) {
    THelperFrame frame;
    std::memcpy(&frame, received, sizeof frame);
    const std::uint8_t* request = received + sizeof frame;
    TOpenRequest open;
    open.Open = true;
    std::memcpy(open.Destination, frame.Address, sizeof open.Destination);
    std::memcpy(open.Identifier, request + 4, 2);
    std::memcpy(open.Sequence, request + 6, 2);
    return open;
}

bool HandsOn(const TOpenRequest& open, bool v6, const std::uint8_t* message, std::size_t length,
             const std::uint8_t source[16]) {
    const std::size_t start = IcmpStart(v6, message, length);
    if (!open.Open || start == length)
        return false;
    const std::uint8_t* icmp = message + start;
    if (icmp[0] == (v6 ? kEchoReply6 : kEchoReply))
        return std::memcmp(source, open.Destination, AddressLength(v6)) == 0 &&
               SameExchange(open, icmp);
    return IsError(v6, icmp[0]) &&
           QuotesRequest(open, v6, icmp + kIcmpHeader, length - start - kIcmpHeader);
}

bool IsEchoReply(bool v6, const std::uint8_t* message, std::size_t length) {
    const std::size_t start = IcmpStart(v6, message, length);
    return start != length && message[start] == (v6 ? kEchoReply6 : kEchoReply);
}

} // namespace vandrel
