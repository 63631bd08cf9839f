// A scripted iphlpapi.dll for service6-under-wine.sh: the ICMPv6 service,
// which Wine 8 does not carry out, answering by the last byte of the
// destination address, so that service-probe.exe runs the real backend's
// ICMPv6 service path end to end. A test program, loaded only where
// WINEDLLOVERRIDES asks for it; never shipped.
//
//   ...::2  echo reply from the destination, the data sent back
//   ...::3  nothing: the time-out passes (11010)
//   ...::4  address unreachable from the destination, as the call's error
//   ...::5  hop limit exceeded from 2001:db8::1, as the reply's status
//   ...::6  packet too big from 2001:db8::1
//   else    general failure at once, as Wine's IPv4 service fails without a route
//
// Each call appends a line to the file named by VP_ICMP6_LOG: what it was
// handed. The other exports are the ones Wine's wsock32.dll imports from
// iphlpapi.dll, which must resolve for it to load; they do nothing.

#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <ipexport.h>

#include <cstdio>
#include <cstring>

namespace {

// ICMPV6_ECHO_REPLY as the Windows SDK declares it; the data sent back
// follows it.
#pragma pack(push, 1)
struct Ipv6AddressEx {
    USHORT sin6_port;
    ULONG sin6_flowinfo;
    USHORT sin6_addr[8];
    ULONG sin6_scope_id;
};
#pragma pack(pop)
struct Icmpv6EchoReply {
    Ipv6AddressEx Address;
    ULONG Status;
    unsigned int RoundTripTime;
};

const HANDLE kService = reinterpret_cast<HANDLE>(0x6006);

void Log(const sockaddr_in6* source, const sockaddr_in6* destination, const void* data, WORD size,
         const IP_OPTION_INFORMATION* options, DWORD timeout) {
    char path[MAX_PATH];
    if (GetEnvironmentVariableA("VP_ICMP6_LOG", path, sizeof path) == 0)
        return;
    FILE* log = std::fopen(path, "a");
    if (!log)
        return;
    char to[64] = "?", from[64] = "?";
    inet_ntop(AF_INET6, &destination->sin6_addr, to, sizeof to);
    inet_ntop(AF_INET6, &source->sin6_addr, from, sizeof from);
    std::fprintf(log, "to=%s scope=%lu from=%s family=%d hops=%d size=%u timeout=%lu data=", to,
                 destination->sin6_scope_id, from, source->sin6_family, options ? options->Ttl : -1,
                 size, timeout);
    for (WORD i = 0; i < size; ++i)
        std::fprintf(log, "%02x", static_cast<const unsigned char*>(data)[i]);
    std::fprintf(log, "\n");
    std::fclose(log);
}

void Answer(void* reply, const in6_addr& from, ULONG status) {
    Icmpv6EchoReply record{};
    std::memcpy(record.Address.sin6_addr, &from, 16);
    record.Status = status;
    std::memcpy(reply, &record, sizeof record);
}

} // namespace

extern "C" {

__declspec(dllexport) HANDLE WINAPI Icmp6CreateFile() {
    return kService;
}

__declspec(dllexport) BOOL WINAPI IcmpCloseHandle(HANDLE handle) {
    return handle == kService;
}

__declspec(dllexport) DWORD WINAPI
    Icmp6SendEcho2(HANDLE handle, HANDLE, void*, void*, sockaddr_in6* source,
                   sockaddr_in6* destination, LPVOID data, WORD size,
                   PIP_OPTION_INFORMATION options, LPVOID reply, DWORD replySize, DWORD timeout) {
    if (handle != kService || replySize < sizeof(Icmpv6EchoReply) + size + 8) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    Log(source, destination, data, size, options, timeout);
    in6_addr router{};
    router.s6_addr[0] = 0x20;
    router.s6_addr[1] = 0x01;
    router.s6_addr[2] = 0x0d;
    router.s6_addr[3] = 0xb8;
    router.s6_addr[15] = 1;
    switch (destination->sin6_addr.s6_addr[15]) {
    case 2:
        Answer(reply, destination->sin6_addr, IP_SUCCESS);
        std::memcpy(static_cast<char*>(reply) + sizeof(Icmpv6EchoReply), data, size);
        return 1;
    case 3:
        Sleep(timeout);
        SetLastError(IP_REQ_TIMED_OUT);
        return 0;
    case 4:
        Answer(reply, destination->sin6_addr, IP_DEST_ADDR_UNREACHABLE);
        SetLastError(IP_DEST_ADDR_UNREACHABLE);
        return 0;
    case 5:
        Answer(reply, router, IP_HOP_LIMIT_EXCEEDED);
        return 1;
    case 6:
        Answer(reply, router, IP_PACKET_TOO_BIG);
        return 1;
    default:
        SetLastError(IP_GENERAL_FAILURE);
        return 0;
    }
}

#define VP_NOTHING(name)                                                                           \
    __declspec(dllexport) DWORD WINAPI name() {                                                    \
        return ERROR_NOT_SUPPORTED;                                                                \
    }
VP_NOTHING(GetIfEntry)
VP_NOTHING(GetIfTable)
VP_NOTHING(GetIpAddrTable)
VP_NOTHING(GetIpForwardTable)
VP_NOTHING(GetIpNetTable)
VP_NOTHING(GetIpStatistics)
VP_NOTHING(GetNumberOfInterfaces)
VP_NOTHING(GetTcpStatistics)
VP_NOTHING(GetTcpTable)
VP_NOTHING(GetUdpStatistics)

} // extern "C"
