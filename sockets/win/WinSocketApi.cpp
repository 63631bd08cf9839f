// The operating-system seam over Windows Sockets 1.1. wsock32.dll is loaded
// at run time and its entry points are looked up by name, so that a system
// without it fails with its own message instead of refusing to start. IPv6,
// which Windows Sockets 1.1 lacks, goes through ws2_32.dll, loaded the same
// way when first needed.

#include "HostLookupApart.h"
#include "IcmpDatagramAsRaw.h"
#include "IcmpServiceSocket.h"
#include "IdSocketApi.h"
#include "PerformanceTick.h"
#include "ReservedNames.h"
#include "RouteSource.h"
#include "Winsock2Ipv6.h"

#include <winsock2.h>

#include <windows.h>

#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
// After the system headers, whose order Windows Sockets 2 needs.
#include "LibraryEntry.h"

namespace vandrel {

namespace {

constexpr WORD kVersion11 = 0x0101; // major 1 in the low byte, minor 1 in the high
constexpr WORD kVersion22 = 0x0202;
constexpr int kWsaEacces = 10013;
constexpr int kWsaEmsgsize = 10040;
constexpr int kWsaEopnotsupp = 10045;
constexpr int kWsaEafnosupport = 10047;
constexpr int kWsaHostNotFound = 11001;

using SocketFn = SOCKET(PASCAL*)(int, int, int);
using SetSockOptFn = int(PASCAL*)(SOCKET, int, int, const char*, int);
using SendToFn = int(PASCAL*)(SOCKET, const char*, int, int, const sockaddr*, int);
using SelectFn = int(PASCAL*)(int, fd_set*, fd_set*, fd_set*, const timeval*);
using RecvFn = int(PASCAL*)(SOCKET, char*, int, int);
using ShutdownFn = int(PASCAL*)(SOCKET, int);
using CloseSocketFn = int(PASCAL*)(SOCKET);
using GetHostByNameFn = TGetHostByNameFn;
using NoArgFn = int(PASCAL*)();
using StartupFn = int(PASCAL*)(WORD, LPWSADATA);
using SetLastErrorFn = void(PASCAL*)(int);

class TIdWinSocketApi final : public ISocketApi {
public:
    TIdStackStart Startup() override {
        library_ = LoadLibraryA("wsock32.dll");
        if (!library_)
            return TIdStackStart::CannotLoad;
        // A missing entry point is not reported here; the call that needs
        // it fails as a refused call would.
        socket_ = LibraryEntry<SocketFn>(library_, "socket");
        setsockopt_ = LibraryEntry<SetSockOptFn>(library_, "setsockopt");
        sendto_ = LibraryEntry<SendToFn>(library_, "sendto");
        select_ = LibraryEntry<SelectFn>(library_, "select");
        recv_ = LibraryEntry<RecvFn>(library_, "recv");
        shutdown_ = LibraryEntry<ShutdownFn>(library_, "shutdown");
        closesocket_ = LibraryEntry<CloseSocketFn>(library_, "closesocket");
        gethostbyname_ = LibraryEntry<GetHostByNameFn>(library_, "gethostbyname");
        getLastError_ = LibraryEntry<NoArgFn>(library_, "WSAGetLastError");
        setLastError_ = LibraryEntry<SetLastErrorFn>(library_, "WSASetLastError");
        startup_ = LibraryEntry<StartupFn>(library_, "WSAStartup");
        cleanup_ = LibraryEntry<NoArgFn>(library_, "WSACleanup");
        cancelBlockingCall_ = LibraryEntry<NoArgFn>(library_, "WSACancelBlockingCall");
        route_.Socket = socket_;
        route_.Connect = LibraryEntry<decltype(route_.Connect)>(library_, "connect");
        route_.GetSockName = LibraryEntry<decltype(route_.GetSockName)>(library_, "getsockname");
        route_.Bind = LibraryEntry<decltype(route_.Bind)>(library_, "bind");
        route_.SetSockOpt = setsockopt_;
        route_.CloseSocket = closesocket_;
        route_.GetLastError = getLastError_;
        route_.SetLastError = setLastError_;

        description_ = std::make_unique<WSADATA>();
        if (!startup_ || startup_(kVersion11, description_.get()) != 0) {
            description_.reset();
            FreeLibrary(library_);
            library_ = nullptr;
            return TIdStackStart::InitFailed;
        }
        return TIdStackStart::Started;
    }

    std::string LibraryName() const override { return "wsock32.dll"; }

    void Cleanup() override {
        if (!library_)
            return;
        if (cancelBlockingCall_)
            cancelBlockingCall_();
        if (cleanup_)
            cleanup_();
        FreeLibrary(library_);
        library_ = nullptr;
        description_.reset();
        services_.clear();
        if (iphlpapi_) {
            FreeLibrary(iphlpapi_);
            iphlpapi_ = nullptr;
        }
        UnloadIpv6();
    }

    TIdSocket Socket(int family, int type, int protocol) override {
        if (family == Id_PF_INET && type == Id_SOCK_DGRAM && protocol == Id_IPPROTO_ICMP)
            return OpenIcmpService(false);
        if (family == Id_PF_INET6 && type == Id_SOCK_DGRAM && protocol == Id_IPPROTO_ICMPV6)
            return OpenIcmpService(true);
        if (family == Id_PF_INET6) {
            auto* ipv6 = Ipv6();
            if (!ipv6) {
                Failed(kWsaEafnosupport);
                return Id_INVALID_SOCKET;
            }
            return ipv6->Socket(type, protocol);
        }
        if (!socket_)
            return Refused();
        const SOCKET s = socket_(family, type, protocol);
        if (s == INVALID_SOCKET)
            return Id_INVALID_SOCKET;
        if (type == Id_SOCK_RAW) {
            OpenRawQueue(route_, s);
            unboundRaw_.insert(static_cast<TIdSocket>(s));
        }
        return static_cast<TIdSocket>(s);
    }

    int SetSockOpt(TIdSocket s, int level, int option, const void* value, int length) override {
        if (auto* service = Service(s)) {
            // The service reports every answer's time-to-live and every
            // error message anyway; only the outgoing TTL (hop limit) is
            // ours to set.
            const bool ttl = service->V6()
                                 ? level == Id_IPPROTO_IPV6 && option == Id_IPV6_UNICAST_HOPS
                                 : level == Id_IPPROTO_IP && option == Id_IP_TTL;
            if (ttl && length == sizeof(std::int32_t)) {
                std::int32_t value32 = 0;
                std::memcpy(&value32, value, sizeof value32);
                service->SetTtl(value32);
            }
            return 0;
        }
        if (auto* ipv6 = Ipv6Socket(s))
            return ipv6->SetSockOpt(s, level, option, value, length);
        if (!setsockopt_)
            return Unsupported();
        return setsockopt_(static_cast<SOCKET>(s), level, option, static_cast<const char*>(value),
                           length);
    }

    int SendTo(TIdSocket s, const void* buffer, int length, int flags,
               const TIdSockAddrIn& to) override {
        if (auto* service = Service(s))
            return service->V6() ? Failed(kWsaEafnosupport) : service->SendTo(buffer, length, to);
        if (!sendto_)
            return Unsupported();
        sockaddr_in address{};
        address.sin_family = AF_INET;
        std::memcpy(&address.sin_port, to.Port, 2);
        std::memcpy(&address.sin_addr, to.Address, 4);
        // Before its first request (RouteSource.h).
        if (unboundRaw_.erase(s) != 0)
            BindRawToRouteSource(route_, static_cast<SOCKET>(s),
                                 reinterpret_cast<const sockaddr*>(&address), sizeof address);
        return sendto_(static_cast<SOCKET>(s), static_cast<const char*>(buffer), length, flags,
                       reinterpret_cast<const sockaddr*>(&address), sizeof address);
    }

    int SendTo6(TIdSocket s, const void* buffer, int length, int flags,
                const TIdSockAddrIn6& to) override {
        if (auto* service = Service(s))
            return service->V6() ? service->SendTo6(buffer, length, to) : Failed(kWsaEafnosupport);
        if (auto* ipv6 = Ipv6Socket(s))
            return ipv6->SendTo(s, buffer, length, flags, to);
        return Failed(kWsaEafnosupport);
    }

    // Windows Sockets 1.1 waits on, reads and shuts down the IPv6 sockets
    // too: one socket is one handle to both libraries.
    int SelectServed(TIdSocket s, const TIdTimeVal* timeout, const TIdWaitServer& serve) override {
        if (auto* service = Service(s))
            return service->WaitServed(timeout, serve);
        return ISocketApi::SelectServed(s, timeout, serve);
    }
    int Select(TIdSocket s, const TIdTimeVal* timeout) override {
        if (auto* service = Service(s))
            return service->Wait(timeout);
        if (!select_)
            return Unsupported();
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(static_cast<SOCKET>(s), &readable);
        timeval wait{};
        if (timeout) {
            wait.tv_sec = static_cast<long>(timeout->Seconds);
            wait.tv_usec = static_cast<long>(timeout->Microseconds);
        }
        return select_(0, &readable, nullptr, nullptr, timeout ? &wait : nullptr);
    }

    // A datagram longer than the buffer fills it and fails the read with
    // 10040. A raw socket reads every ICMP message on the machine, others'
    // large pings among them: read as cut to the buffer, as a BSD raw socket
    // does, so that the exchange can pass it over (its own answers are
    // small) rather than end the run with someone else's message.
    int Recv(TIdSocket s, void* buffer, int length, int flags) override {
        if (!recv_)
            return Unsupported();
        const int n = recv_(static_cast<SOCKET>(s), static_cast<char*>(buffer), length, flags);
        if (n == SOCKET_ERROR && length > 0 && LastError() == kWsaEmsgsize)
            return length;
        return n;
    }

    // Only the ICMP services' sockets deliver messages and queued errors,
    // and IPv6 sockets messages with their sender and hop limit. A failed
    // exchange fails the read, as a pending error fails a socket's.
    int RecvMessage(TIdSocket s, void* buffer, int length, TIdDatagramInfo& info) override {
        if (auto* ipv6 = Ipv6Socket(s))
            return ipv6->RecvMessage(s, buffer, length, info);
        auto* service = Service(s);
        if (!service)
            return Unsupported();
        int error = 0;
        const int n = service->ReceiveMessage(buffer, length, info, error);
        return n < 0 ? Failed(error) : n;
    }

    int RecvQueuedError(TIdSocket s, void* buffer, int length, TIdQueuedError& error) override {
        auto* service = Service(s);
        return service ? service->ReceiveError(buffer, length, error) : Unsupported();
    }

    // Windows has no socket filter by identifier. A raw socket is bound to
    // its route's source instead, which keeps others' traffic to the
    // machine's other addresses out of its queue (RouteSource.h): the
    // send does it, which knows the peer. The service sorts its answers
    // itself.
    int FilterEchoAnswers(TIdSocket s, int family, const std::uint8_t identifier[2]) override {
        (void)family, (void)identifier;
        return Service(s) ? 0 : -1;
    }

    int Shutdown(TIdSocket s, int how) override {
        if (Service(s))
            return 0;
        return shutdown_ ? shutdown_(static_cast<SOCKET>(s), how) : Unsupported();
    }

    int CloseSocket(TIdSocket s) override {
        if (services_.erase(s) != 0)
            return 0;
        unboundRaw_.erase(s);
        if (auto* ipv6 = Ipv6Socket(s))
            return ipv6->CloseSocket(s);
        return closesocket_ ? closesocket_(static_cast<SOCKET>(s)) : Unsupported();
    }

    int LookupHost(const std::string& name, std::uint8_t address[4]) override {
        return LookUpIpv4(gethostbyname_, getLastError_, name, address);
    }

    int LookupHost6(const std::string& name, std::uint8_t address[16]) override {
        if (IsNeverFound(name))
            return kWsaHostNotFound;
        auto* ipv6 = Ipv6();
        return ipv6 ? ipv6->LookupHost(name, address) : kWsaHostNotFound;
    }

    TIdHostLookup DetachedLookup() override { return LookUpHostApart; }

    std::uint32_t InterfaceIndex(const std::string& name) override {
        auto* ipv6 = Ipv6();
        return ipv6 ? ipv6->InterfaceIndex(name) : 0;
    }

    int LastError() override { return getLastError_ ? getLastError_() : kWsaEopnotsupp; }

    std::uint32_t TickCount() override {
        const auto [counter, frequency] = PerformanceCounter();
        return TickFromPerformanceCounter(counter, frequency);
    }

    std::uint64_t MicrosecondCount() override {
        const auto [counter, frequency] = PerformanceCounter();
        return MicrosecondsFromPerformanceCounter(counter, frequency);
    }

    std::uint32_t ProcessId() override { return GetCurrentProcessId(); }

private:
    // The performance counter's reading and its counts per second.
    static std::pair<std::uint64_t, std::uint64_t> PerformanceCounter() {
        LARGE_INTEGER counter{};
        LARGE_INTEGER frequency{};
        QueryPerformanceCounter(&counter);
        QueryPerformanceFrequency(&frequency);
        return {static_cast<std::uint64_t>(counter.QuadPart),
                static_cast<std::uint64_t>(frequency.QuadPart)};
    }

    int Failed(int error) {
        if (setLastError_)
            setLastError_(error);
        return -1;
    }
    int Unsupported() { return Failed(kWsaEopnotsupp); }

    // Windows has no ICMP datagram socket; for a user refused raw sockets
    // the system's ICMP service (ICMPv6 service) stands in for one.
    // iphlpapi.dll is loaded the first time it is needed.
    TIdSocket OpenIcmpService(bool v6) {
        if (!iphlpapi_) {
            iphlpapi_ = LoadIcmpService(icmp_);
            if (!iphlpapi_) {
                Failed(kWsaEacces);
                return Id_INVALID_SOCKET;
            }
        }
        const bool sends = v6 ? icmp_.SendEcho6 != nullptr : icmp_.SendEcho2 != nullptr;
        const auto create = v6 ? icmp_.CreateFile6 : icmp_.CreateFile;
        HANDLE service = INVALID_HANDLE_VALUE;
        if (sends && create && icmp_.CloseHandle)
            service = create();
        if (service == INVALID_HANDLE_VALUE) {
            Failed(kWsaEacces);
            return Id_INVALID_SOCKET;
        }
        // Odd numbers: a real socket is a kernel handle, a multiple of 4.
        const TIdSocket s = static_cast<TIdSocket>(nextService_ += 2);
        services_[s] = std::make_unique<TIcmpServiceSocket>(icmp_, service, v6);
        return s;
    }

    // Windows Sockets 2, loaded and started the first time IPv6 is asked
    // for while the stack runs; null where it cannot be.
    TWinsock2Ipv6* Ipv6() {
        if (!library_)
            return nullptr;
        if (!ipv6Tried_) {
            ipv6Tried_ = true;
            TWinsock2Entries entries;
            ws2_ = LoadWinsock2(entries);
            WSADATA description{};
            if (ws2_ && entries.Startup && entries.Startup(kVersion22, &description) == 0) {
                ws2Started_ = true;
                interfaceNames_ = LoadInterfaceNames(entries);
                ipv6_.emplace(entries);
                ws2Cleanup_ = entries.Cleanup;
            }
        }
        return ipv6_ ? &*ipv6_ : nullptr;
    }
    TWinsock2Ipv6* Ipv6Socket(TIdSocket s) { return ipv6_ && ipv6_->Owns(s) ? &*ipv6_ : nullptr; }
    void UnloadIpv6() {
        ipv6_.reset();
        if (ws2Started_ && ws2Cleanup_)
            ws2Cleanup_();
        ws2Started_ = false;
        ws2Cleanup_ = nullptr;
        for (HMODULE* library : {&ws2_, &interfaceNames_}) {
            if (*library)
                FreeLibrary(*library);
            *library = nullptr;
        }
        ipv6Tried_ = false;
    }

    TIcmpServiceSocket* Service(TIdSocket s) {
        if ((s & 1) == 0)
            return nullptr;
        const auto found = services_.find(s);
        return found == services_.end() ? nullptr : found->second.get();
    }
    TIdSocket Refused() {
        Unsupported();
        return Id_INVALID_SOCKET;
    }

    HMODULE library_ = nullptr;
    std::unique_ptr<WSADATA> description_; // kept while the library runs; nothing reads it
    SocketFn socket_ = nullptr;
    SetSockOptFn setsockopt_ = nullptr;
    SendToFn sendto_ = nullptr;
    SelectFn select_ = nullptr;
    RecvFn recv_ = nullptr;
    ShutdownFn shutdown_ = nullptr;
    CloseSocketFn closesocket_ = nullptr;
    GetHostByNameFn gethostbyname_ = nullptr;
    NoArgFn getLastError_ = nullptr;
    SetLastErrorFn setLastError_ = nullptr;
    StartupFn startup_ = nullptr;
    NoArgFn cleanup_ = nullptr;
    NoArgFn cancelBlockingCall_ = nullptr;
    TRouteSourceEntries route_;
    // Raw IPv4 sockets yet to send, to be bound to their route's source.
    std::set<TIdSocket> unboundRaw_;

    HMODULE iphlpapi_ = nullptr;
    TIcmpServiceEntries icmp_;
    std::map<TIdSocket, std::unique_ptr<TIcmpServiceSocket>> services_;
    std::intptr_t nextService_ = 1;

    bool ipv6Tried_ = false;
    HMODULE ws2_ = nullptr;
    HMODULE interfaceNames_ = nullptr;
    bool ws2Started_ = false;
    int(WSAAPI* ws2Cleanup_)() = nullptr;
    std::optional<TWinsock2Ipv6> ipv6_;
};

} // namespace

// Never destroyed, so that it outlives every component and stack that uses
// it, also those still alive during static destruction.
ISocketApi& SystemSocketApi() {
    static auto* api = new TIdWinSocketApi;
    return *api;
}

// Windows grants raw sockets by the process's token; there is no helper to
// ask for them.
ISocketApi& WithRawSocketHelper(ISocketApi& api) {
    return api;
}

} // namespace vandrel
