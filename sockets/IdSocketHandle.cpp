/*
 * Runs one socket through its life: open, set options, send, wait, receive, release. Calls reach
 * the system through the stack's ISocketApi, and failures of opening, option setting and sending
 * come back as exceptions. What is remembered about the open socket (time-to-live, filter, peer)
 * spares repeated system calls or serves later readers, and is dropped on release so that it
 * cannot be taken for the next socket's state.
 */
#include "IdSocketHandle.h"

#include <algorithm>
#include <cstring>

namespace vandrel {

TIdSocketHandle::TIdSocketHandle(TIdStack& stack) : stack_(stack) {}

TIdSocketHandle::~TIdSocketHandle() {
    // A virtual call in a destructor runs this class's version, so a derived override is not
    // reached from here.
    ReleaseSocket(true);
}

void TIdSocketHandle::OpenSocket(int type, int protocol, int family) {
    // The old socket goes first, so when the system refuses the new one this object is left
    // closed.
    ReleaseSocket(true);
    const TIdSocket s = stack_.Api().Socket(family, type, protocol);
    if (s == Id_INVALID_SOCKET)
        throw EIdInvalidSocket(RSCannotAllocateSocket);
    handle_ = s;
    open_ = true;
    family_ = family;
}

void TIdSocketHandle::SetOption(int level, int option, std::int32_t value) {
    const int result =
        stack_.Api().SetSockOpt(handle_, level, option, &value, static_cast<int>(sizeof value));
    stack_.CheckSocketResult(result);
    // Recorded after the check has passed, so a failed call leaves ttl_ as it was and SetTtl will
    // try again.
    if ((level == Id_IPPROTO_IP && option == Id_IP_TTL) ||
        (level == Id_IPPROTO_IPV6 && option == Id_IPV6_UNICAST_HOPS))
        ttl_ = value;
}

void TIdSocketHandle::SetTtl(std::int32_t ttl) {
    if (ttl_ == ttl)
        return;
    if (family_ == Id_PF_INET6)
        SetOption(Id_IPPROTO_IPV6, Id_IPV6_UNICAST_HOPS, ttl);
    else
        SetOption(Id_IPPROTO_IP, Id_IP_TTL, ttl);
}

void TIdSocketHandle::FilterEchoAnswers(const std::uint8_t identifier[2]) {
    const auto id = static_cast<std::uint16_t>(identifier[0] << 8 | identifier[1]);
    if (!open_ || filteredFor_ == id)
        return;
    stack_.Api().FilterEchoAnswers(handle_, family_, identifier);
    // Remembered whatever the system answered, so a refusal is not asked for again on this socket.
    filteredFor_ = id;
}

void TIdSocketHandle::SendToAddress(const std::string& addressText, std::int32_t port,
                                    const void* buffer, std::int32_t length) {
    // Remembered for whoever reads the answers: an ICMP error is about our
    // datagram only if it quotes one sent to this peer.
    PeerIP = addressText;
    PeerPort = port;
    // High byte first: port 8080 (0x1F90) gives 0x1F, 0x90.
    const std::uint8_t portBytes[2] = {static_cast<std::uint8_t>((port >> 8) & 0xFF),
                                       static_cast<std::uint8_t>(port & 0xFF)};
    // Exchanges go to the same address one after another: its text is read
    // again only when it changes.
    if (!sentText_ || *sentText_ != addressText) {
        sentV6_ = TIdStack::IsIPv6Address(addressText);
        if (sentV6_) {
            sentTo6_ = {};
            TIdStack::TextToAddress6(addressText, sentTo6_.Address, sentTo6_.ScopeId);
        } else {
            sentTo_ = {};
            sentTo_.Family = Id_PF_INET;
            const auto address = TIdStack::TextToAddress(addressText);
            std::memcpy(sentTo_.Address, address.data(), 4);
        }
        // Kept across ReleaseSocket, since the parsed address depends on the text alone.
        sentText_ = addressText;
    }
    int sent = 0;
    if (sentV6_) {
        // Written on every send, because the remembered address is matched by text and not by
        // port.
        std::memcpy(sentTo6_.Port, portBytes, 2);
        sent = stack_.Api().SendTo6(handle_, buffer, length, 0, sentTo6_);
    } else {
        std::memcpy(sentTo_.Port, portBytes, 2);
        sent = stack_.Api().SendTo(handle_, buffer, length, 0, sentTo_);
    }
    if (sent == Id_SOCKET_ERROR) {
        const int error = stack_.LastSocketError();
        if (error == Id_WSAEMSGSIZE)
            throw EIdPackageSizeTooBig(RSPackageSizeTooBig);
        // Throws, so the length check below sees only sends that the system accepted.
        stack_.ReportSocketError(error);
    }
    if (sent != length)
        throw EIdNotAllBytesSent(RSNotAllBytesSent);
}

bool TIdSocketHandle::WaitReadable(std::int32_t timeoutMs) {
    if (!open_)
        throw EIdConnClosedGracefully(RSConnectionClosedGracefully);
    // -2 stands for no time limit. A failed Select gives false, just as a time-out does.
    if (timeoutMs == -2)
        return stack_.Api().Select(handle_, nullptr) == 1;
    // Both parts truncate toward zero, as C++ division does.
    const TIdTimeVal timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    // 1500 ms becomes 1 s and 500000 us.
    return stack_.Api().Select(handle_, &timeout) == 1;
}

int TIdSocketHandle::WaitReadable(std::int32_t timeoutMs, const TIdWaitServer& serve) {
    if (!open_)
        throw EIdConnClosedGracefully(RSConnectionClosedGracefully);
    const TIdTimeVal timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    const int result =
        stack_.Api().SelectServed(handle_, timeoutMs == -2 ? nullptr : &timeout, serve);
    // A failure (-1) is folded into 0, so callers see it as a time-out.
    return result == 1 || result == kSelectAbandoned ? result : 0;
}

int TIdSocketHandle::ReceiveBytes(void* buffer, std::int32_t length) {
    // A negative length would become a huge size on its way to the system:
    // read as into no room at all, as with 0.
    return stack_.Api().Recv(handle_, buffer, std::max(length, 0), 0);
}

void TIdSocketHandle::ReleaseSocket(bool forgetLocal) {
    if (!open_)
        return;
    // Cleared before the system calls, so a repeated release returns at once and the handle is
    // closed once.
    open_ = false;
    stack_.Api().Shutdown(handle_, Id_SD_SEND);
    stack_.Api().CloseSocket(handle_);
    handle_ = Id_INVALID_SOCKET;
    family_ = Id_PF_INET;
    // A new socket starts with the system's default; a value left here would make SetTtl skip a
    // call that is needed.
    ttl_.reset();
    filteredFor_.reset();
    PeerIP.clear();
    PeerPort = 0;
    // With false, the local IP and Port outlive the socket; the peer is forgotten either way.
    if (forgetLocal) {
        IP.clear();
        Port = 0;
    }
}

} // namespace vandrel
