#include "IdRawBase.h"

namespace vandrel {

TIdRawBase::TIdRawBase(TComponent* owner, ISocketApi* api)
    : TIdComponent(owner, api), RawSocket_(std::make_unique<TIdSocketHandle>(*SharedStack())) {
    SetBufferSize(8192);
    ReceiveTimeout = 0;
    Port = 0;
    Protocol = 255;
    OutgoingTtl_ = 128;
}

// The binding goes first, so an open socket is closed while the stack lives.
TIdRawBase::~TIdRawBase() {
    RawSocket_.reset();
    BufferStream.reset();
}

TIdSocketHandle& TIdRawBase::AcquireSocket() {
    return AcquireSocket(RawSocket_->HandleAllocated() ? RawSocket_->Family() : Id_PF_INET);
}

// A socket left open for the other family (an exchange with an IPv4 host
// that ended in an exception, then one with an IPv6 host) is no use.
TIdSocketHandle& TIdRawBase::AcquireSocket(int family) {
    if (RawSocket_->HandleAllocated() && RawSocket_->Family() != family)
        RawSocket_->ReleaseSocket(true);
    if (!RawSocket_->HandleAllocated()) {
        // ICMP over IPv6 is a protocol of its own.
        const int protocol =
            family == Id_PF_INET6 && Protocol == Id_IPPROTO_ICMP ? Id_IPPROTO_ICMPV6 : Protocol;
        RawSocket_->OpenSocket(Id_SOCK_RAW, protocol, family);
    }
    RawSocket_->SetTtl(OutgoingTtl_);
    return *RawSocket_;
}

void TIdRawBase::SendDatagram(const std::string& host, std::int32_t port, const void* buffer,
                              std::int32_t length) {
    SendDatagramToAddress(SharedStack()->LookupHostAddress(host), port, buffer, length);
}

void TIdRawBase::SendDatagramToAddress(const std::string& address, std::int32_t port,
                                       const void* buffer, std::int32_t length) {
    const int family = TIdStack::IsIPv6Address(address) ? Id_PF_INET6 : Id_PF_INET;
    AcquireSocket(family).SendToAddress(address, port, buffer, length);
}

std::int32_t TIdRawBase::ReceiveDatagram(void* buffer, std::int32_t length,
                                         std::int32_t timeoutMs) {
    bool readable = false;
    return ReceiveDatagram(buffer, length, timeoutMs, readable);
}

std::int32_t TIdRawBase::ReceiveDatagram(void* buffer, std::int32_t length, std::int32_t timeoutMs,
                                         bool& readable) {
    readable = false;
    WaitAbandoned_ = false;
    if (length <= 0 || buffer == nullptr)
        return 0;
    if (timeoutMs < 0)
        timeoutMs = ReceiveTimeout;
    if (WaitServer) {
        const int waited = AcquireSocket().WaitReadable(timeoutMs, WaitServer);
        WaitAbandoned_ = waited == kSelectAbandoned;
        if (waited != 1)
            return 0;
    } else if (!AcquireSocket().WaitReadable(timeoutMs)) {
        return 0;
    }
    readable = true;
    return AcquireSocket().ReceiveBytes(buffer, length);
}

std::int32_t TIdRawBase::BufferSize() const {
    return BufferStream ? static_cast<std::int32_t>(BufferStream->size()) : 0;
}

// Nothing on the echo path uses this block; a negative size keeps none.
void TIdRawBase::SetBufferSize(std::int32_t size) {
    if (!BufferStream)
        BufferStream = std::make_unique<std::vector<std::uint8_t>>();
    BufferStream->resize(size > 0 ? static_cast<std::size_t>(size) : 0);
}

} // namespace vandrel
