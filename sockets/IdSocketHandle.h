#pragma once

#include "IdSocketApi.h"
#include "IdStack.h"

#include <cstdint>
#include <optional>
#include <string>

namespace vandrel {

// One operating-system socket, open or not, and what was remembered about it.
class TIdSocketHandle {
public:
    explicit TIdSocketHandle(TIdStack& stack);
    virtual ~TIdSocketHandle();
    TIdSocketHandle(const TIdSocketHandle&) = delete;
    TIdSocketHandle& operator=(const TIdSocketHandle&) = delete;

    // Raises EIdInvalidSocket when the system refuses the socket.
    void OpenSocket(int type, int protocol, int family = Id_PF_INET);
    void SetOption(int level, int option, std::int32_t value);
    // The time-to-live option (IPv6: the hop limit), set only when the open
    // socket does not carry that value already. Nothing changes on the
    // wire, and a failure is raised where the option is set, as by SetOption.
    void SetTtl(std::int32_t ttl);
    // Asks the system to queue on the open raw ICMP socket only the answers
    // an echo exchange of this identifier may read (see
    // ISocketApi::FilterEchoAnswers), once per socket and identifier.
    // Nothing is raised: where no filter can be had, the exchange reads and
    // passes over whatever else arrives, as it always does.
    void FilterEchoAnswers(const std::uint8_t identifier[2]);
    // Remembers the address and port as PeerIP and PeerPort until released.
    // An IPv6 address text (as TIdStack::LookupHostAddress gives it) goes to
    // an IPv6 socket.
    void SendToAddress(const std::string& addressText, std::int32_t port, const void* buffer,
                       std::int32_t length);
    bool WaitReadable(std::int32_t timeoutMs);
    // The same serving serve through the wait: 1 readable, 0 not in time
    // (or the wait failed), kSelectAbandoned when serve ended it.
    int WaitReadable(std::int32_t timeoutMs, const TIdWaitServer& serve);
    // One datagram, IP header first.
    int ReceiveBytes(void* buffer, std::int32_t length);
    virtual void ReleaseSocket(bool forgetLocal = true);

    bool HandleAllocated() const { return open_; }
    TIdSocket Handle() const { return handle_; }
    // The open socket's address family (Id_PF_INET or Id_PF_INET6).
    int Family() const { return family_; }

    std::string IP;
    std::int32_t Port = 0;
    std::string PeerIP;
    std::int32_t PeerPort = 0;

private:
    TIdStack& stack_;
    TIdSocket handle_ = Id_INVALID_SOCKET;
    bool open_ = false;
    int family_ = Id_PF_INET;
    // The time-to-live the open socket carries, once set here; none while
    // it has the system's default, and none again once released.
    std::optional<std::int32_t> ttl_;
    // The identifier whose answers the open socket is filtered for.
    std::optional<std::uint16_t> filteredFor_;
    // The address last sent to, as text and as the system takes it.
    std::optional<std::string> sentText_;
    bool sentV6_ = false;
    TIdSockAddrIn sentTo_;
    TIdSockAddrIn6 sentTo6_;
};

} // namespace vandrel
