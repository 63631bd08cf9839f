#include "IcmpDatagramAsRaw.h"

#include <algorithm>
#include <cstring>

namespace vandrel {

namespace {

constexpr int kIpHeaderLength = 20;
constexpr int kIcmpHeaderLength = 8;
constexpr std::uint8_t kEchoReply = 0;
constexpr std::uint8_t kDestinationUnreachable = 3;
constexpr std::uint8_t kEchoRequest = 8;
constexpr std::uint8_t kFragmentationNeeded = 4;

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

} // namespace

bool TIdIcmpDatagramAsRaw::IsDatagram(TIdSocket s) const {
    return std::any_of(datagrams_.begin(), datagrams_.end(),
                       [s](const Datagram& d) { return d.Socket == s; });
}

TIdIcmpDatagramAsRaw::Datagram* TIdIcmpDatagramAsRaw::Find(TIdSocket s) {
    for (auto& d : datagrams_)
        if (d.Socket == s)
            return &d;
    return nullptr;
}

TIdSocket TIdIcmpDatagramAsRaw::Socket(int family, int type, int protocol) {
    const TIdSocket raw = system_.Socket(family, type, protocol);
    if (raw != Id_INVALID_SOCKET || family != Id_PF_INET || type != Id_SOCK_RAW ||
        protocol != Id_IPPROTO_ICMP || system_.LastError() != Id_WSAEACCES)
        return raw;
    const TIdSocket s = system_.Socket(Id_PF_INET, Id_SOCK_DGRAM, Id_IPPROTO_ICMP);
    if (s == Id_INVALID_SOCKET)
        return s;
    // The time-to-live of each answer, and ICMP errors from the network,
    // which such a socket reports through its error queue, not as data.
    // Without them it cannot stand in for a raw socket: refused.
    const std::int32_t on = 1;
    for (int option : {Id_IP_RECVTTL, Id_IP_RECVERR}) {
        if (system_.SetSockOpt(s, Id_IPPROTO_IP, option, &on, sizeof on) != 0) {
            system_.CloseSocket(s);
            return Id_INVALID_SOCKET;
        }
    }
    datagrams_.push_back({s, false, {}});
    return s;
}

int TIdIcmpDatagramAsRaw::SendTo(TIdSocket s, const void* buffer, int length, int flags,
                                 const TIdSockAddrIn& to) {
    if (auto* d = Find(s); d && length >= kIcmpHeaderLength) {
        std::memcpy(d->Identifier, static_cast<const std::uint8_t*>(buffer) + 4, 2);
        d->Sent = true;
    }
    return system_.SendTo(s, buffer, length, flags, to);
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
// The system writes an identifier of its own into each echo request (the
// socket's port) and hands the socket only answers and errors that carry it
// back: it has matched the identifier already. Where that identifier is not
// the one our request carried (the port we asked for was taken), they are
// handed on with ours, as a raw socket would have read them; the sequence
// number still tells one exchange from another.
int TIdIcmpDatagramAsRaw::ReceiveAsRaw(Datagram& d, std::uint8_t* buffer, int length) {
    const TIdSocket s = d.Socket;
    std::uint8_t quoted[1024];
    TIdQueuedError error;
    int n;
    // Errors the system raised itself (not an ICMP answer) mean nothing to
    // the exchange; a raw socket would never have seen them.
    while ((n = system_.RecvQueuedError(s, quoted, sizeof quoted, error)) >= 0) {
        if (!error.FromIcmp) {
            error = {};
            continue;
        }
        if (d.Sent && n >= kIcmpHeaderLength && quoted[0] == kEchoRequest)
            std::memcpy(quoted + 4, d.Identifier, 2);
        // Outer header, the ICMP error message's own 8 bytes, then the
        // failed datagram: its IP header and the start of its message.
        const int total = kIpHeaderLength + kIcmpHeaderLength + kIpHeaderLength + n;
        std::uint8_t head[kIpHeaderLength + kIcmpHeaderLength + kIpHeaderLength] = {};
        const std::uint8_t none[4] = {};
        PutIpHeader(head, total, error.Ttl < 0 ? 0 : error.Ttl, error.Offender, none);
        head[kIpHeaderLength] = error.Type;
        head[kIpHeaderLength + 1] = error.Code;
        if (error.Type == kDestinationUnreachable && error.Code == kFragmentationNeeded) {
            // Bytes 4-5 unused, 6-7 the next hop's MTU in network order (RFC 1191).
            head[kIpHeaderLength + 6] = static_cast<std::uint8_t>((error.Info >> 8) & 0xFF);
            head[kIpHeaderLength + 7] = static_cast<std::uint8_t>(error.Info & 0xFF);
        }
        PutIpHeader(head + kIpHeaderLength + kIcmpHeaderLength, kIpHeaderLength + n, 0, none,
                    error.Destination);
        const int delivered = std::min(total, length);
        const int fromHead = std::min<int>(delivered, static_cast<int>(sizeof head));
        std::memcpy(buffer, head, static_cast<std::size_t>(fromHead));
        if (delivered > fromHead)
            std::memcpy(buffer + fromHead, quoted, static_cast<std::size_t>(delivered - fromHead));
        return delivered;
    }

    TIdDatagramInfo info;
    std::uint8_t small[kIpHeaderLength + 64];
    const bool roomy = length > kIpHeaderLength;
    std::uint8_t* target = roomy ? buffer : small;
    const int room = roomy ? length : static_cast<int>(sizeof small);
    n = system_.RecvMessage(s, target + kIpHeaderLength, room - kIpHeaderLength, info);
    if (n < 0) {
        // Readable, yet nothing for us: the wait ended on a queued error that
        // was not an answer. Report it as nothing arriving.
        return system_.LastError() == Id_WSAEWOULDBLOCK ? 0 : -1;
    }
    std::uint8_t* message = target + kIpHeaderLength;
    if (d.Sent && n >= kIcmpHeaderLength && message[0] == kEchoReply)
        std::memcpy(message + 4, d.Identifier, 2);
    const std::uint8_t none[4] = {};
    PutIpHeader(target, kIpHeaderLength + n, info.Ttl < 0 ? 0 : info.Ttl, info.Source, none);
    const int delivered = std::min(kIpHeaderLength + n, length);
    if (!roomy)
        std::memcpy(buffer, small, static_cast<std::size_t>(delivered));
    return delivered;
}

ISocketApi& DefaultSocketApi() {
    // Never destroyed, so that it outlives every component and stack that
    // uses it, also those still alive during static destruction.
    static auto* api = new TIdIcmpDatagramAsRaw(SystemSocketApi());
    return *api;
}

} // namespace vandrel
