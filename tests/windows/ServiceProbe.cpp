// service-probe: icmp-probe over the real Windows Sockets backend, with raw
// ICMP sockets refused (10013) as Windows refuses them to every user but the
// administrator. The engine then falls back to the ICMP service, which runs
// end to end even where the tests run as root. A test program, not shipped.
// Its output is icmp-probe's; standard error tells how many raw sockets it
// refused, so that a test sees that the service, not a raw socket, answered.

#include "IcmpDatagramAsRaw.h"
#include "IcmpProbe.h"

#include <windows.h>

#include <cstdio>

namespace {

using namespace vandrel;

class TRawRefused final : public ISocketApi {
public:
    explicit TRawRefused(ISocketApi& system) : system_(system) {}

    TIdStackStart Startup() override { return system_.Startup(); }
    std::string LibraryName() const override { return system_.LibraryName(); }
    void Cleanup() override { system_.Cleanup(); }
    TIdSocket Socket(int family, int type, int protocol) override {
        if (type != Id_SOCK_RAW)
            return system_.Socket(family, type, protocol);
        ++Refused;
        // Where Windows Sockets keeps its last error, so that the backend's
        // own LastError reads it as it would a real refusal.
        SetLastError(Id_WSAEACCES);
        return Id_INVALID_SOCKET;
    }
    int SetSockOpt(TIdSocket s, int level, int option, const void* value, int length) override {
        return system_.SetSockOpt(s, level, option, value, length);
    }
    int SendTo(TIdSocket s, const void* buffer, int length, int flags,
               const TIdSockAddrIn& to) override {
        return system_.SendTo(s, buffer, length, flags, to);
    }
    int Select(TIdSocket s, const TIdTimeVal* timeout) override {
        return system_.Select(s, timeout);
    }
    int Recv(TIdSocket s, void* buffer, int length, int flags) override {
        return system_.Recv(s, buffer, length, flags);
    }
    int RecvMessage(TIdSocket s, void* buffer, int length, TIdDatagramInfo& info) override {
        return system_.RecvMessage(s, buffer, length, info);
    }
    int RecvQueuedError(TIdSocket s, void* buffer, int length, TIdQueuedError& error) override {
        return system_.RecvQueuedError(s, buffer, length, error);
    }
    int Shutdown(TIdSocket s, int how) override { return system_.Shutdown(s, how); }
    int CloseSocket(TIdSocket s) override { return system_.CloseSocket(s); }
    int LookupHost(const std::string& name, std::uint8_t address[4]) override {
        return system_.LookupHost(name, address);
    }
    int SendTo6(TIdSocket s, const void* buffer, int length, int flags,
                const TIdSockAddrIn6& to) override {
        return system_.SendTo6(s, buffer, length, flags, to);
    }
    int LookupHost6(const std::string& name, std::uint8_t address[16]) override {
        return system_.LookupHost6(name, address);
    }
    std::uint32_t InterfaceIndex(const std::string& name) override {
        return system_.InterfaceIndex(name);
    }
    int LastError() override { return system_.LastError(); }
    std::uint32_t TickCount() override { return system_.TickCount(); }
    std::uint32_t ProcessId() override { return system_.ProcessId(); }

    int Refused = 0;

private:
    ISocketApi& system_;
};

} // namespace

int main(int argc, char** argv) {
    TRawRefused refused(SystemSocketApi());
    TIdIcmpDatagramAsRaw asRaw(refused);
    const int status = RunIcmpProbe(argc, argv, &asRaw);
    std::fprintf(stderr, "raw sockets refused: %d\n", refused.Refused);
    return status;
}
