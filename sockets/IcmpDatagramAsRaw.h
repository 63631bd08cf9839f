#pragma once

#include "IdSocketApi.h"

#include <vector>

namespace vandrel {

// A seam that offers a raw ICMP socket where the system refuses one for lack
// of rights but grants an ICMP datagram socket (Linux's ping socket; on
// Windows the backend makes one from the ICMP service). Such a socket
// delivers each message without its IP header and reports ICMP errors from
// the network apart from the data; reads on it are handed on as the IP
// datagram a raw socket would have read. A raw ICMPv6 socket, too, delivers
// no header (RFC 3542, 3): its reads get the IPv6 header in front of them,
// so that every read gives an IP datagram, header first. Everything else
// passes through.
class TIdIcmpDatagramAsRaw final : public ISocketApi {
public:
    explicit TIdIcmpDatagramAsRaw(ISocketApi& system) : system_(system) {}

    // Whether s is a datagram socket standing in for a raw one.
    bool IsDatagram(TIdSocket s) const;

    TIdStackStart Startup() override { return system_.Startup(); }
    std::string LibraryName() const override { return system_.LibraryName(); }
    void Cleanup() override { system_.Cleanup(); }
    TIdSocket Socket(int family, int type, int protocol) override;
    int SetSockOpt(TIdSocket s, int level, int option, const void* value, int length) override {
        return system_.SetSockOpt(s, level, option, value, length);
    }
    int SendTo(TIdSocket s, const void* buffer, int length, int flags,
               const TIdSockAddrIn& to) override;
    int Select(TIdSocket s, const TIdTimeVal* timeout) override {
        return system_.Select(s, timeout);
    }
    int SelectServed(TIdSocket s, const TIdTimeVal* timeout, const TIdWaitServer& serve) override {
        return system_.SelectServed(s, timeout, serve);
    }
    int Recv(TIdSocket s, void* buffer, int length, int flags) override;
    int RecvMessage(TIdSocket s, void* buffer, int length, TIdDatagramInfo& info) override {
        return system_.RecvMessage(s, buffer, length, info);
    }
    int RecvQueuedError(TIdSocket s, void* buffer, int length, TIdQueuedError& error) override {
        return system_.RecvQueuedError(s, buffer, length, error);
    }
    // A stand-in gets only its own answers: the system sorts them by identifier.
    int FilterEchoAnswers(TIdSocket s, int family, const std::uint8_t identifier[2]) override {
        return IsDatagram(s) ? 0 : system_.FilterEchoAnswers(s, family, identifier);
    }
    int Shutdown(TIdSocket s, int how) override { return system_.Shutdown(s, how); }
    int CloseSocket(TIdSocket s) override;
    int LookupHost(const std::string& name, std::uint8_t address[4]) override {
        return system_.LookupHost(name, address);
    }
    int SendTo6(TIdSocket s, const void* buffer, int length, int flags,
                const TIdSockAddrIn6& to) override;
    int LookupHost6(const std::string& name, std::uint8_t address[16]) override {
        return system_.LookupHost6(name, address);
    }
    TIdHostLookup DetachedLookup() override { return system_.DetachedLookup(); }
    std::uint32_t InterfaceIndex(const std::string& name) override {
        return system_.InterfaceIndex(name);
    }
    int LastError() override { return system_.LastError(); }
    std::uint32_t TickCount() override { return system_.TickCount(); }
    std::uint64_t MicrosecondCount() override { return system_.MicrosecondCount(); }
    std::uint32_t ProcessId() override { return system_.ProcessId(); }

private:
    // An open socket whose reads get an IP header here: a datagram socket
    // standing in for a raw one, or a raw ICMPv6 socket; and the identifier
    // (bytes 4-5 as they stand) of the last echo request sent on it.
    struct Datagram {
        TIdSocket Socket = Id_INVALID_SOCKET;
        bool Sent = false;
        std::uint8_t Identifier[2] = {};
        bool V6 = false;
        bool Raw = false; // a raw ICMPv6 socket, not a stand-in
    };

    Datagram* Find(TIdSocket s);
    void RememberRequest(TIdSocket s, const void* buffer, int length);
    int ReceiveAsRaw(Datagram& d, std::uint8_t* buffer, int length);

    ISocketApi& system_;
    std::vector<Datagram> datagrams_;
};

// The operating system's own seam, without the stand-in; the build picks it.
ISocketApi& SystemSocketApi();

// api, or where the platform has a raw-socket helper (Linux), api wrapped in
// one process-wide THelperSocketApi (bsd/HelperSocketApi.h) that asks the
// helper for the raw sockets api refuses; the build picks it.
ISocketApi& WithRawSocketHelper(ISocketApi& api);

} // namespace vandrel
