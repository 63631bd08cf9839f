// Started as an ordinary user with cap_net_raw as a file capability: takes a
// raw ICMP socket and a raw ICMPv6 socket the way the program does, then
// tries to make each write IP headers of its own. Prints what happened, a
// line for each.

#include "IdSocketApi.h"

#include <cstdio>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

// 0 when the socket came and the option was refused.
int TryHeaderOption(int family, int protocol, int level, int option, const char* what,
                    const char* optionName) {
    const auto s = vandrel::DefaultSocketApi().Socket(family, vandrel::Id_SOCK_RAW, protocol);
    if (s == vandrel::Id_INVALID_SOCKET) {
        std::printf("no %s\n", what);
        return 1;
    }
    const int on = 1;
    const bool refused = setsockopt(static_cast<int>(s), level, option, &on, sizeof on) != 0;
    std::printf("%s; %s %s\n", what, optionName, refused ? "refused" : "allowed");
    return refused ? 0 : 1;
}

} // namespace

int main() {
    vandrel::SeparateRawSocketPrivilege();
    const int v4 = TryHeaderOption(vandrel::Id_PF_INET, vandrel::Id_IPPROTO_ICMP, IPPROTO_IP,
                                   IP_HDRINCL, "raw socket", "IP_HDRINCL");
    const int v6 = TryHeaderOption(vandrel::Id_PF_INET6, vandrel::Id_IPPROTO_ICMPV6, IPPROTO_IPV6,
                                   IPV6_HDRINCL, "raw ICMPv6 socket", "IPV6_HDRINCL");
    // Linux takes the same option at the raw level as well.
    const int v6Raw =
        TryHeaderOption(vandrel::Id_PF_INET6, vandrel::Id_IPPROTO_ICMPV6, SOL_RAW, IPV6_HDRINCL,
                        "raw ICMPv6 socket", "IPV6_HDRINCL at the raw level");
    return v4 | v6 | v6Raw;
}
