#pragma once

#include "IdSocketApi.h"
#include "IdStack.h"

#include <cstdint>
#include <optional>
#include <string>

namespace vandrel {

// How the open socket reaches ICMP: a raw socket, or the ICMP datagram
// socket that systems offer to users without the right to open raw ones.
enum class TIdSocketKind { Raw, IcmpDatagram };

// One operating-system socket, open or not, and what was remembered about it.
class TIdSocketHandle {
public:
    explicit TIdSocketHandle(TIdStack& stack);
    virtual ~TIdSocketHandle();
    TIdSocketHandle(const TIdSocketHandle&) = delete;
    TIdSocketHandle& operator=(const TIdSocketHandle&) = delete;

    // A raw ICMP socket refused for lack of rights falls back to an ICMP
    // datagram socket; only when that is refused too does it raise.
    void OpenSocket(int type, int protocol);
    void SetOption(int level, int option, std::int32_t value);
    // The time-to-live option, set only when the open socket does not carry
    // that value already. Nothing changes on the wire, and a failure is
    // raised where the option is set, as by SetOption.
    void SetTtl(std::int32_t ttl);
    void SendToAddress(const std::string& addressText, std::int32_t port, const void* buffer,
                       std::int32_t length);
    bool WaitReadable(std::int32_t timeoutMs);
    // One datagram, IP header first, whatever the socket's kind.
    int ReceiveBytes(void* buffer, std::int32_t length);
    virtual void ReleaseSocket(bool forgetLocal = true);

    bool HandleAllocated() const { return open_; }
    TIdSocket Handle() const { return handle_; }
    TIdSocketKind Kind() const { return kind_; }

    std::string IP;
    std::int32_t Port = 0;
    std::string PeerIP;
    std::int32_t PeerPort = 0;

private:
    int ReceiveAsRaw(std::uint8_t* buffer, std::int32_t length);

    TIdStack& stack_;
    TIdSocketKind kind_ = TIdSocketKind::Raw;
    TIdSocket handle_ = Id_INVALID_SOCKET;
    bool open_ = false;
    // The time-to-live the open socket carries, once set here; none while
    // it has the system's default, and none again once released.
    std::optional<std::int32_t> ttl_;
};

} // namespace vandrel
