#include "IcmpDatagramAsRaw.h"

#include "InternetChecksum.h"

#include <algorithm>
#include <cstring>

namespace vandrel {

namespace {

constexpr int kIpHeaderLength = 20;
constexpr int kIpv6HeaderLength = 40;
constexpr int kIcmpHeaderLength = 8;
constexpr std::uint8_t kEchoReply = 0;
constexpr std::uint8_t kDestinationUnreachable = 3;
constexpr std::uint8_t kEchoRequest = 8;
constexpr std::uint8_t kFragmentationNeeded = 4;
constexpr std::uint8_t kV6PacketTooBig = 2;
constexpr std::uint8_t kV6ParameterProblem = 4;
constexpr std::uint8_t kV6EchoRequest = 128;
constexpr std::uint8_t kV6EchoReply = 129;
constexpr int kMostHeader = kIpv6HeaderLength + kIcmpHeaderLength + kIpv6HeaderLength;

// The IPv4 header that a raw socket would have delivered in front of a
// message: what the echo client reads of it is the header length, the
// time-to-live and the source address.
void PutIpHeader(std::uint8_t* p, int totalLength, int ttl, const std::uint8_t* source,
                 const std::uint8_t* destination) {
    std::memset(p, 0, kIpHeaderLength);
    p[0] = 0x45;
    p[2] = static_cast<std::uint8_t>((totalLength >> 8) & 0xFF);
    p[3] = static_cast<std::uint8_t>(totalLength & 0xFF);
    p[8] = static_cast<std::uint8_t>(ttl);
    p[9] = Id_IPPROTO_ICMP;
    std::memcpy(p + 12, source, 4);
    std::memcpy(p + 16, destination, 4);
}

// The same for IPv6 (RFC 8200, 3): the hop limit and the source address.
void PutIpv6Header(std::uint8_t* p, int payloadLength, int hopLimit, const std::uint8_t* source,
                   const std::uint8_t* destination) {
    std::memset(p, 0, kIpv6HeaderLength);
    p[0] = 0x60;
    p[4] = static_cast<std::uint8_t>((payloadLength >> 8) & 0xFF);
    p[5] = static_cast<std::uint8_t>(payloadLength & 0xFF);
    p[6] = Id_IPPROTO_ICMPV6;
    p[7] = static_cast<std::uint8_t>(hopLimit);
    std::memcpy(p + 8, source, 16);
    std::memcpy(p + 24, destination, 16);
}

// The Internet checksum of an ICMP message into its bytes 2-3.
void PutChecksum(std::uint8_t* message, int length) {
    message[2] = message[3] = 0;
    const std::uint16_t sum = InternetChecksum(message, length);
    message[2] = static_cast<std::uint8_t>(sum >> 8);
    message[3] = static_cast<std::uint8_t>(sum & 0xFF);
}

// A header of the family in front of length bytes of ICMP; returns its size.
int PutHeader(bool v6, std::uint8_t* p, int length, int ttl, const std::uint8_t* source,
              const std::uint8_t* destination) {
    if (v6) {
        PutIpv6Header(p, length, ttl, source, destination);
        return kIpv6HeaderLength;
    }
    PutIpHeader(p, kIpHeaderLength + length, ttl, source, destination);
    return kIpHeaderLength;
}

void PutBig32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>((v >> (24 - 8 * i)) & 0xFF);
}

} // namespace

bool TIdIcmpDatagramAsRaw::IsDatagram(TIdSocket s) const {
    return std::any_of(datagrams_.begin(), datagrams_.end(),
                       [s](const Datagram& d) { return d.Socket == s && !d.Raw; });
}

TIdIcmpDatagramAsRaw::Datagram* TIdIcmpDatagramAsRaw::Find(TIdSocket s) {
    for (auto& d : datagrams_)
        if (d.Socket == s)
            return &d;
    return nullptr;
}

TIdSocket TIdIcmpDatagramAsRaw::Socket(int family, int type, int protocol) {
    const bool v4 = family == Id_PF_INET && protocol == Id_IPPROTO_ICMP;
    const bool v6 = family == Id_PF_INET6 && protocol == Id_IPPROTO_ICMPV6;
    const int level = v6 ? Id_IPPROTO_IPV6 : Id_IPPROTO_IP;
    const std::int32_t on = 1;
    const TIdSocket raw = system_.Socket(family, type, protocol);
    if (raw != Id_INVALID_SOCKET) {
        if (v6 && type == Id_SOCK_RAW) {
            // Without it the answers come without their hop limit, read as 0.
            system_.SetSockOpt(raw, level, Id_IPV6_RECVHOPLIMIT, &on, sizeof on);
            datagrams_.push_back({raw, false, {}, true, true});
        }
        return raw;
    }
    if (!(v4 || v6) || type != Id_SOCK_RAW || system_.LastError() != Id_WSAEACCES)
        return raw;
    const TIdSocket s = system_.Socket(family, Id_SOCK_DGRAM, protocol);
    if (s == Id_INVALID_SOCKET)
        return s;
    // The time-to-live of each answer, and ICMP errors from the network,
    // which such a socket reports through its error queue, not as data.
    // Without them it cannot stand in for a raw socket: refused.
    const int ttlOption = v6 ? Id_IPV6_RECVHOPLIMIT : Id_IP_RECVTTL;
    const int errorOption = v6 ? Id_IPV6_RECVERR : Id_IP_RECVERR;
    for (int option : {ttlOption, errorOption}) {
        if (system_.SetSockOpt(s, level, option, &on, sizeof on) != 0) {
            system_.CloseSocket(s);
            return Id_INVALID_SOCKET;
        }
    }
    datagrams_.push_back({s, false, {}, v6, false});
    return s;
}

void TIdIcmpDatagramAsRaw::RememberRequest(TIdSocket s, const void* buffer, int length) {
    if (auto* d = Find(s); d && length >= kIcmpHeaderLength) {
        std::memcpy(d->Identifier, static_cast<const std::uint8_t*>(buffer) + 4, 2);
        d->Sent = true;
    }
}

int TIdIcmpDatagramAsRaw::SendTo(TIdSocket s, const void* buffer, int length, int flags,
                                 const TIdSockAddrIn& to) {
    RememberRequest(s, buffer, length);
    return system_.SendTo(s, buffer, length, flags, to);
}

int TIdIcmpDatagramAsRaw::SendTo6(TIdSocket s, const void* buffer, int length, int flags,
                                  const TIdSockAddrIn6& to) {
    RememberRequest(s, buffer, length);
    return system_.SendTo6(s, buffer, length, flags, to);
}

int TIdIcmpDatagramAsRaw::Recv(TIdSocket s, void* buffer, int length, int flags) {
    auto* d = Find(s);
    if (!d)
        return system_.Recv(s, buffer, length, flags);
    // A negative length would become a huge size on its way to the system
    // or to the copies below: read as into no room at all, as with 0.
    return ReceiveAsRaw(*d, static_cast<std::uint8_t*>(buffer), std::max(length, 0));
}

int TIdIcmpDatagramAsRaw::CloseSocket(TIdSocket s) {
    datagrams_.erase(std::remove_if(datagrams_.begin(), datagrams_.end(),
                                    [s](const Datagram& d) { return d.Socket == s; }),
                     datagrams_.end());
    return system_.CloseSocket(s);
}

// Both kinds of delivery are handed on as the IP datagram a raw socket would
// have read, cut to the buffer as a raw read is.
//
// A datagram socket's system writes an identifier of its own into each echo
// request (the socket's port) and hands the socket only answers and errors
// that carry it back: it has matched the identifier already. Where that
// identifier is not the one our request carried (the port we asked for was
// taken), they are handed on with ours, as a raw socket would have read
// them; the sequence number still tells one exchange from another.
int TIdIcmpDatagramAsRaw::ReceiveAsRaw(Datagram& d, std::uint8_t* buffer, int length) {
    const TIdSocket s = d.Socket;
    const std::uint8_t request = d.V6 ? kV6EchoRequest : kEchoRequest;
    const std::uint8_t reply = d.V6 ? kV6EchoReply : kEchoReply;
    const bool restore = d.Sent && !d.Raw;
    std::uint8_t quoted[1024];
    TIdQueuedError error;
    int n;
    // Errors the system raised itself (not an ICMP answer) mean nothing to
    // the exchange; a raw socket would never have seen them. A raw socket
    // reads ICMP errors as messages.
    while (!d.Raw && (n = system_.RecvQueuedError(s, quoted, sizeof quoted, error)) >= 0) {
        if (!error.FromIcmp) {
            error = {};
            continue;
        }
        if (restore && n >= kIcmpHeaderLength && quoted[0] == request)
            std::memcpy(quoted + 4, d.Identifier, 2);
        // Outer header, the ICMP error message's own 8 bytes, then the
        // failed datagram: its IP header and the start of its message.
        const int quotedHeader = d.V6 ? kIpv6HeaderLength : kIpHeaderLength;
        std::uint8_t head[kMostHeader] = {};
        const std::uint8_t none[16] = {};
        const int outer = PutHeader(d.V6, head, kIcmpHeaderLength + quotedHeader + n,
                                    error.Ttl < 0 ? 0 : error.Ttl, error.Offender, none);
        std::uint8_t* icmp = head + outer;
        icmp[0] = error.Type;
        icmp[1] = error.Code;
        if (!d.V6 && error.Type == kDestinationUnreachable && error.Code == kFragmentationNeeded) {
            // Bytes 4-5 unused, 6-7 the next hop's MTU in network order (RFC 1191).
            icmp[6] = static_cast<std::uint8_t>((error.Info >> 8) & 0xFF);
            icmp[7] = static_cast<std::uint8_t>(error.Info & 0xFF);
        } else if (d.V6 && (error.Type == kV6PacketTooBig || error.Type == kV6ParameterProblem)) {
            PutBig32(icmp + 4, error.Info); // the MTU, or where the problem lies
        }
        PutHeader(d.V6, icmp + kIcmpHeaderLength, n, 0, none, error.Destination);
        const int headLength = outer + kIcmpHeaderLength + quotedHeader;
        const int total = headLength + n;
        const int delivered = std::min(total, length);
        const int fromHead = std::min(delivered, headLength);
        std::memcpy(buffer, head, static_cast<std::size_t>(fromHead));
        if (delivered > fromHead)
            std::memcpy(buffer + fromHead, quoted, static_cast<std::size_t>(delivered - fromHead));
        return delivered;
    }

    const int header = d.V6 ? kIpv6HeaderLength : kIpHeaderLength;
    TIdDatagramInfo info;
    std::uint8_t small[kIpv6HeaderLength + 64];
    const bool roomy = length > header;
    std::uint8_t* target = roomy ? buffer : small;
    const int room = roomy ? length : header + 64;
    n = system_.RecvMessage(s, target + header, room - header, info);
    if (n < 0) {
        // Readable, yet nothing for us: the wait ended on a queued error that
        // was not an answer. Report it as nothing arriving.
        return system_.LastError() == Id_WSAEWOULDBLOCK ? 0 : -1;
    }
    std::uint8_t* message = target + header;
    if (restore && n >= kIcmpHeaderLength && message[0] == reply)
        std::memcpy(message + 4, d.Identifier, 2);
    // The system checked the echo reply's checksum before it handed it
    // over; it holds again for what is handed on, our identifier in it.
    if (!d.V6 && !d.Raw && n >= kIcmpHeaderLength && message[0] == reply)
        PutChecksum(message, n);
    const std::uint8_t none[16] = {};
    PutHeader(d.V6, target, n, info.Ttl < 0 ? 0 : info.Ttl, info.Source, none);
    const int delivered = std::min(header + n, length);
    if (!roomy)
        std::memcpy(buffer, small, static_cast<std::size_t>(delivered));
    return delivered;
}

ISocketApi& DefaultSocketApi() {
    // Never destroyed, so that it outlives every component and stack that
    // uses it, also those still alive during static destruction.
    static auto* api = new TIdIcmpDatagramAsRaw(SystemSocketApi());
    return WithRawSocketHelper(*api);
}

} // namespace vandrel
