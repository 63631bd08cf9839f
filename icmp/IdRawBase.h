#pragma once

#include "IdComponent.h"
#include "IdSocketHandle.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vandrel {

// A raw IPv4 endpoint: one binding with at most one open raw socket, one
// datagram out to a host by name or address, one datagram in with a time-out.
class TIdRawBase : public TIdComponent {
public:
    explicit TIdRawBase(TComponent* owner, ISocketApi* api = nullptr);
    ~TIdRawBase() override;

    // Opens a raw socket of Protocol when none is open; gives it the
    // time-to-live OutgoingTtl unless it carries that already, so an
    // exchange sets the option once, on the access that opens its socket.
    TIdSocketHandle& AcquireSocket();
    // The same for a socket of the given family (Id_PF_INET, Id_PF_INET6).
    TIdSocketHandle& AcquireSocket(int family);
    // host: a name or an address, IPv4 or IPv6 (see TIdStack::LookupHostAddress).
    void SendDatagram(const std::string& host, std::int32_t port, const void* buffer,
                      std::int32_t length);
    // The same to an address that TIdStack::LookupHostAddress has given.
    void SendDatagramToAddress(const std::string& address, std::int32_t port, const void* buffer,
                               std::int32_t length);
    // 0: nothing arrived in time (or the wait failed); -1: the read failed;
    // otherwise the bytes of one datagram, IP header first.
    std::int32_t ReceiveDatagram(void* buffer, std::int32_t length, std::int32_t timeoutMs);
    // The same, telling also whether the wait found the socket readable: a
    // read of 0 bytes then means "nothing for this socket after all" (a
    // datagram socket's queued error that no ICMP message reported).
    std::int32_t ReceiveDatagram(void* buffer, std::int32_t length, std::int32_t timeoutMs,
                                 bool& readable);

    // Whether the last receive ended because WaitServer asked it to.
    bool WaitAbandoned() const { return WaitAbandoned_; }

    std::int32_t BufferSize() const;
    void SetBufferSize(std::int32_t size);

    TIdSocketHandle& RawSocket() const { return *RawSocket_; }
    std::int32_t OutgoingTtl() const { return OutgoingTtl_; }

    std::string Host;
    std::int32_t Port = 0;
    std::int32_t ReceiveTimeout = 0;
    std::int32_t Protocol = 255;
    // Served while a receive waits (a window answering its desktop); when
    // it returns false the receive ends at once, reading nothing. Unset,
    // the wait blocks.
    TIdWaitServer WaitServer;

private:
    std::unique_ptr<TIdSocketHandle> RawSocket_;
    std::unique_ptr<std::vector<std::uint8_t>> BufferStream;
    std::int32_t OutgoingTtl_ = 128;
    bool WaitAbandoned_ = false;
};

// The endpoint as a client publishes it; it adds nothing of its own.
class TIdRawClient : public TIdRawBase {
public:
    using TIdRawBase::TIdRawBase;
};

} // namespace vandrel
