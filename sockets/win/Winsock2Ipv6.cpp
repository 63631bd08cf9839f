/*
 * Runs IPv6 sockets through function pointers fetched from two system DLLs at run time, testing a
 * pointer for null before calling through it. The loaders fill one table, and the class works on
 * its own copy, so both loaders have to run before an object is built. Socket records the handles
 * it opens; a raw one is bound only in its first SendTo, when a destination is known, and
 * CloseSocket forgets it again. Failures found here return -1 or the invalid socket and leave a
 * Windows Sockets code as the last error.
 */
#include "Winsock2Ipv6.h"

#include "HostLookupApart.h"

#include <algorithm>
#include <cstring>
// After the system headers, whose order Windows Sockets 2 needs.
#include "LibraryEntry.h"

namespace vandrel {

namespace {

// The values of WSAEWOULDBLOCK, WSAEMSGSIZE and WSAENOPROTOOPT.
constexpr int kWsaEwouldblock = 10035;
constexpr int kWsaEmsgsize = 10040;
constexpr int kWsaEnoprotoopt = 10042;

} // namespace

// The table stays untouched when the library cannot be loaded. The pointers hold only while the
// library stays loaded, so the returned handle must outlive the table and its copies.
HMODULE LoadWinsock2(TWinsock2Entries& entries) {
    const HMODULE library = LoadLibraryA("ws2_32.dll");
    if (!library)
        return nullptr;
    // Each pointer type comes from the field itself, so a signature is written once, in the
    // struct. The compiler cannot check the quoted name against it.
    entries.Startup = LibraryEntry<decltype(entries.Startup)>(library, "WSAStartup");
    entries.Cleanup = LibraryEntry<decltype(entries.Cleanup)>(library, "WSACleanup");
    entries.Socket = LibraryEntry<decltype(entries.Socket)>(library, "socket");
    entries.SetSockOpt = LibraryEntry<decltype(entries.SetSockOpt)>(library, "setsockopt");
    entries.SendTo = LibraryEntry<decltype(entries.SendTo)>(library, "sendto");
    entries.Select = LibraryEntry<decltype(entries.Select)>(library, "select");
    entries.Ioctl = LibraryEntry<decltype(entries.Ioctl)>(library, "WSAIoctl");
    entries.CloseSocket = LibraryEntry<decltype(entries.CloseSocket)>(library, "closesocket");
    entries.Connect = LibraryEntry<decltype(entries.Connect)>(library, "connect");
    entries.GetSockName = LibraryEntry<decltype(entries.GetSockName)>(library, "getsockname");
    entries.Bind = LibraryEntry<decltype(entries.Bind)>(library, "bind");
    entries.GetAddrInfo = LibraryEntry<decltype(entries.GetAddrInfo)>(library, "getaddrinfo");
    entries.FreeAddrInfo = LibraryEntry<decltype(entries.FreeAddrInfo)>(library, "freeaddrinfo");
    entries.GetLastError = LibraryEntry<decltype(entries.GetLastError)>(library, "WSAGetLastError");
    entries.SetLastError = LibraryEntry<decltype(entries.SetLastError)>(library, "WSASetLastError");
    return library;
}

// Fills only the three interface fields, so it may run before or after LoadWinsock2 on the same
// table.
HMODULE LoadInterfaceNames(TWinsock2Entries& entries) {
    const HMODULE library = LoadLibraryA("iphlpapi.dll");
    if (!library)
        return nullptr;
    entries.NameToIndex = LibraryEntry<decltype(entries.NameToIndex)>(library, "if_nametoindex");
    entries.AliasToLuid =
        LibraryEntry<decltype(entries.AliasToLuid)>(library, "ConvertInterfaceAliasToLuid");
    entries.LuidToIndex =
        LibraryEntry<decltype(entries.LuidToIndex)>(library, "ConvertInterfaceLuidToIndex");
    return library;
}

// True from a successful Socket until CloseSocket for the same handle; a socket opened elsewhere
// gives false.
bool TWinsock2Ipv6::Owns(TIdSocket s) const {
    return std::find(sockets_.begin(), sockets_.end(), s) != sockets_.end();
}

TRouteSourceEntries TWinsock2Ipv6::Route() const {
    TRouteSourceEntries route;
    route.Socket = entries_.Socket;
    route.Connect = entries_.Connect;
    route.GetSockName = entries_.GetSockName;
    route.Bind = entries_.Bind;
    route.SetSockOpt = entries_.SetSockOpt;
    route.CloseSocket = entries_.CloseSocket;
    route.GetLastError = entries_.GetLastError;
    route.SetLastError = entries_.SetLastError;
    return route;
}

// Returns -1 so that a caller can set the error and leave in one statement. Without the
// SetLastError entry the code is lost, but the -1 still reports the failure.
int TWinsock2Ipv6::Failed(int error) {
    if (entries_.SetLastError)
        entries_.SetLastError(error);
    return -1;
}

TIdSocket TWinsock2Ipv6::Socket(int type, int protocol) {
    if (!entries_.Socket) {
        // No system call was made here, so the error has to be set by hand. When the call below
        // fails, its own error is left standing.
        Failed(WSAEAFNOSUPPORT);
        return Id_INVALID_SOCKET;
    }
    // The seam's type numbers are Windows' own.
    const SOCKET s = entries_.Socket(AF_INET6, type, protocol);
    if (s == INVALID_SOCKET)
        return Id_INVALID_SOCKET;
    sockets_.push_back(static_cast<TIdSocket>(s));
    // Binding waits for SendTo, because the source address depends on the route to a destination
    // that is not known yet.
    if (type == SOCK_RAW) {
        OpenRawQueue(Route(), s);
        unboundRaw_.push_back(static_cast<TIdSocket>(s));
    }
    return static_cast<TIdSocket>(s);
}

// Only two options at the IPv6 level are treated specially; other levels and option numbers go to
// Windows unchanged.
int TWinsock2Ipv6::SetSockOpt(TIdSocket s, int level, int option, const void* value, int length) {
    if (level == Id_IPPROTO_IPV6) {
        // Windows hands each datagram's hop limit over once IPV6_HOPLIMIT is
        // on; its error messages come as messages to a raw socket, and there
        // is no error queue to ask for.
        if (option == Id_IPV6_RECVHOPLIMIT)
            option = IPV6_HOPLIMIT;
        else if (option == Id_IPV6_RECVERR)
            return Failed(kWsaEnoprotoopt);
    }
    if (!entries_.SetSockOpt)
        return Failed(kWsaEnoprotoopt);
    return entries_.SetSockOpt(static_cast<SOCKET>(s), level, option,
                               static_cast<const char*>(value), length);
}

int TWinsock2Ipv6::SendTo(TIdSocket s, const void* buffer, int length, int flags,
                          const TIdSockAddrIn6& to) {
    if (!entries_.SendTo)
        return Failed(WSAEAFNOSUPPORT);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    // The port's two bytes are copied unswapped, so the caller must supply them in network order.
    std::memcpy(&address.sin6_port, to.Port, 2);
    std::memcpy(&address.sin6_addr, to.Address, 16);
    address.sin6_scope_id = to.ScopeId;
    // As for IPv4 (WinSocketApi.cpp): bound before its first request.
    const auto unbound = std::find(unboundRaw_.begin(), unboundRaw_.end(), s);
    if (unbound != unboundRaw_.end()) {
        // Taken off the list before binding, so this happens once per socket: the first
        // destination picks the source, and later sends skip the step.
        unboundRaw_.erase(unbound);
        BindRawToRouteSource(Route(), static_cast<SOCKET>(s),
                             reinterpret_cast<const sockaddr*>(&address), sizeof address);
    }
    return entries_.SendTo(static_cast<SOCKET>(s), static_cast<const char*>(buffer), length, flags,
                           reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

int TWinsock2Ipv6::RecvMessage(TIdSocket s, void* buffer, int length, TIdDatagramInfo& info) {
    if (!entries_.Select || !entries_.Ioctl)
        return Failed(WSAEOPNOTSUPP);
    // Windows has no flag for a read that must not wait: look first.
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(static_cast<SOCKET>(s), &readable);
    // A zero time-out makes select report the present state and return at once. Windows ignores
    // its first argument.
    const timeval now{};
    const int ready = entries_.Select(0, &readable, nullptr, nullptr, &now);
    if (ready < 0)
        return -1;
    if (ready == 0)
        return Failed(kWsaEwouldblock);
    // Asked for on the first read and kept for later reads on any socket of this object.
    if (!recvMsg_) {
        GUID id = WSAID_WSARECVMSG;
        DWORD returned = 0;
        if (entries_.Ioctl(static_cast<SOCKET>(s), SIO_GET_EXTENSION_FUNCTION_POINTER, &id,
                           sizeof id, &recvMsg_, sizeof recvMsg_, &returned, nullptr,
                           nullptr) != 0 ||
            !recvMsg_) {
            // Left null after a failure, so the next read asks again.
            recvMsg_ = nullptr;
            return -1;
        }
    }
    sockaddr_in6 from{};
    // Room for the hop limit and whatever else the system adds.
    alignas(WSACMSGHDR) char control[WSA_CMSG_SPACE(sizeof(int)) + 64];
    // A negative length becomes 0; cast directly, -1 would claim a buffer of 4294967295 bytes.
    WSABUF part{static_cast<ULONG>(std::max(length, 0)), static_cast<char*>(buffer)};
    WSAMSG message{};
    message.name = reinterpret_cast<sockaddr*>(&from);
    message.namelen = sizeof from;
    message.lpBuffers = &part;
    message.dwBufferCount = 1;
    message.Control.buf = control;
    // The size of the room going in; the call replaces it with the length used, which the header
    // walk below relies on.
    message.Control.len = sizeof control;
    DWORD received = 0;
    if (recvMsg_(static_cast<SOCKET>(s), &message, &received, nullptr, nullptr) != 0) {
        // A message longer than the room: the room is full, and the rest is
        // lost, as Linux cuts a datagram without a word.
        if (!entries_.GetLastError || entries_.GetLastError() != kWsaEmsgsize)
            return -1;
        // A 1500-byte datagram read into 1000 bytes thus returns 1000.
        received = part.len;
    }
    // The address was zeroed, so if no IPv6 sender was filled in, info.Source keeps what the
    // caller had there.
    if (from.sin6_family == AF_INET6)
        std::memcpy(info.Source, &from.sin6_addr, 16);
    // Stays -1 when no hop limit came with the datagram, which keeps that apart from a real limit
    // of 0.
    info.Ttl = -1;
    for (WSACMSGHDR* c = WSA_CMSG_FIRSTHDR(&message); c; c = WSA_CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_HOPLIMIT &&
            c->cmsg_len >= WSA_CMSG_LEN(sizeof(int))) {
            int hops = 0;
            // Copied rather than read through a cast pointer, so the data's alignment does not
            // matter.
            std::memcpy(&hops, WSA_CMSG_DATA(c), sizeof hops);
            info.Ttl = hops;
        }
    }
    return static_cast<int>(received);
}

// Forgets the handle even if closing fails. Windows may give the same value to a later socket, and
// a stale entry would make Owns claim it or SendTo bind it.
int TWinsock2Ipv6::CloseSocket(TIdSocket s) {
    sockets_.erase(std::remove(sockets_.begin(), sockets_.end(), s), sockets_.end());
    unboundRaw_.erase(std::remove(unboundRaw_.begin(), unboundRaw_.end(), s), unboundRaw_.end());
    return entries_.CloseSocket ? entries_.CloseSocket(static_cast<SOCKET>(s))
                                : Failed(WSAENOTSOCK);
}

int TWinsock2Ipv6::LookupHost(const std::string& name, std::uint8_t address[16]) {
    return LookUpIpv6(entries_, name, address);
}

// Tries the interface name first and the alias second; 0 means neither matched, as no interface
// has index 0.
std::uint32_t TWinsock2Ipv6::InterfaceIndex(const std::string& name) {
    const DWORD saved = ::GetLastError(); // not finding one is nobody's last error
    std::uint32_t index = 0;
    if (entries_.NameToIndex)
        index = entries_.NameToIndex(name.c_str());
    if (index == 0 && entries_.AliasToLuid && entries_.LuidToIndex) {
        // Aliases are wide; the name comes in the program's code page.
        std::wstring alias(name.size() + 1, L'\0');
        // The length of -1 includes the terminating null: "eth0" needs five wide characters, which
        // is size() + 1. On failure n is 0 and the alias lookup is skipped.
        const int n = MultiByteToWideChar(CP_ACP, 0, name.c_str(), -1, alias.data(),
                                          static_cast<int>(alias.size()));
        NET_LUID luid{};
        NET_IFINDEX found = 0;
        // The alias leads to the index only by way of the LUID; if either step fails, index stays
        // 0.
        if (n > 0 && entries_.AliasToLuid(alias.c_str(), &luid) == NO_ERROR &&
            entries_.LuidToIndex(&luid, &found) == NO_ERROR)
            index = found;
    }
    ::SetLastError(saved);
    return index;
}

} // namespace vandrel
