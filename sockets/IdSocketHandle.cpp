#include "IdSocketHandle.h"

#include <algorithm>
#include <cstring>

namespace vandrel {

namespace {

constexpr int kIpHeaderLength = 20;
constexpr int kIcmpHeaderLength = 8;
constexpr std::uint8_t kDestinationUnreachable = 3;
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

TIdSocketHandle::TIdSocketHandle(TIdStack& stack) : stack_(stack) {}

TIdSocketHandle::~TIdSocketHandle() {
    ReleaseSocket(true);
}

void TIdSocketHandle::OpenSocket(int type, int protocol) {
    ReleaseSocket(true);
    auto& api = stack_.Api();
    TIdSocket s = api.Socket(Id_PF_INET, type, protocol);
    kind_ = TIdSocketKind::Raw;
    if (s == Id_INVALID_SOCKET && type == Id_SOCK_RAW && protocol == Id_IPPROTO_ICMP &&
        stack_.LastSocketError() == Id_WSAEACCES) {
        s = api.Socket(Id_PF_INET, Id_SOCK_DGRAM, Id_IPPROTO_ICMP);
        kind_ = TIdSocketKind::IcmpDatagram;
    }
    if (s == Id_INVALID_SOCKET)
        throw EIdInvalidSocket(RSCannotAllocateSocket);
    handle_ = s;
    open_ = true;
    if (kind_ == TIdSocketKind::IcmpDatagram) {
        // The time-to-live of each answer, and ICMP errors from the network,
        // which such a socket reports through its error queue, not as data.
        SetOption(Id_IPPROTO_IP, Id_IP_RECVTTL, 1);
        SetOption(Id_IPPROTO_IP, Id_IP_RECVERR, 1);
    }
}

void TIdSocketHandle::SetOption(int level, int option, std::int32_t value) {
    const int result =
        stack_.Api().SetSockOpt(handle_, level, option, &value, static_cast<int>(sizeof value));
    stack_.CheckSocketResult(result);
    if (level == Id_IPPROTO_IP && option == Id_IP_TTL)
        ttl_ = value;
}

void TIdSocketHandle::SetTtl(std::int32_t ttl) {
    if (ttl_ != ttl)
        SetOption(Id_IPPROTO_IP, Id_IP_TTL, ttl);
}

void TIdSocketHandle::SendToAddress(const std::string& addressText, std::int32_t port,
                                    const void* buffer, std::int32_t length) {
    TIdSockAddrIn to;
    to.Family = Id_PF_INET;
    to.Port[0] = static_cast<std::uint8_t>((port >> 8) & 0xFF);
    to.Port[1] = static_cast<std::uint8_t>(port & 0xFF);
    const auto address = TIdStack::TextToAddress(addressText);
    for (int i = 0; i < 4; ++i)
        to.Address[i] = address[static_cast<std::size_t>(i)];

    const int sent = stack_.Api().SendTo(handle_, buffer, length, 0, to);
    if (sent == Id_SOCKET_ERROR) {
        const int error = stack_.LastSocketError();
        if (error == Id_WSAEMSGSIZE)
            throw EIdPackageSizeTooBig(RSPackageSizeTooBig);
        stack_.ReportSocketError(error);
    }
    if (sent != length)
        throw EIdNotAllBytesSent(RSNotAllBytesSent);
}

bool TIdSocketHandle::WaitReadable(std::int32_t timeoutMs) {
    if (!open_)
        throw EIdConnClosedGracefully(RSConnectionClosedGracefully);
    if (timeoutMs == -2)
        return stack_.Api().Select(handle_, nullptr) == 1;
    // Both parts truncate toward zero, as C++ division does.
    const TIdTimeVal timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    return stack_.Api().Select(handle_, &timeout) == 1;
}

int TIdSocketHandle::ReceiveBytes(void* buffer, std::int32_t length) {
    // A negative length would become a huge size on its way to the system
    // or to the copy below: read as into no room at all, as with 0.
    length = std::max(length, 0);
    if (kind_ == TIdSocketKind::Raw)
        return stack_.Api().Recv(handle_, buffer, length, 0);
    return ReceiveAsRaw(static_cast<std::uint8_t*>(buffer), length);
}

// An ICMP datagram socket delivers the message without its IP header, and
// ICMP errors only through its error queue. Both are handed on as the IP
// datagram a raw socket would have read, cut to the buffer as a raw read is.
int TIdSocketHandle::ReceiveAsRaw(std::uint8_t* buffer, std::int32_t length) {
    auto& api = stack_.Api();
    std::uint8_t quoted[1024];
    TIdQueuedError error;
    int n;
    // Errors the system raised itself (not an ICMP answer) mean nothing to
    // the exchange; a raw socket would never have seen them.
    while ((n = api.RecvQueuedError(handle_, quoted, sizeof quoted, error)) >= 0) {
        if (!error.FromIcmp) {
            error = {};
            continue;
        }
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
    n = api.RecvMessage(handle_, target + kIpHeaderLength, room - kIpHeaderLength, info);
    if (n < 0) {
        // Readable, yet nothing for us: the wait ended on a queued error that
        // was not an answer. Report it as nothing arriving.
        return stack_.LastSocketError() == Id_WSAEWOULDBLOCK ? 0 : -1;
    }
    const std::uint8_t none[4] = {};
    PutIpHeader(target, kIpHeaderLength + n, info.Ttl < 0 ? 0 : info.Ttl, info.Source, none);
    const int delivered = std::min(kIpHeaderLength + n, length);
    if (!roomy)
        std::memcpy(buffer, small, static_cast<std::size_t>(delivered));
    return delivered;
}

void TIdSocketHandle::ReleaseSocket(bool forgetLocal) {
    if (!open_)
        return;
    open_ = false;
    stack_.Api().Shutdown(handle_, Id_SD_SEND);
    stack_.Api().CloseSocket(handle_);
    handle_ = Id_INVALID_SOCKET;
    kind_ = TIdSocketKind::Raw;
    ttl_.reset();
    PeerIP.clear();
    PeerPort = 0;
    if (forgetLocal) {
        IP.clear();
        Port = 0;
    }
}

} // namespace vandrel
