// Started as an ordinary user with cap_net_raw as a file capability: takes a
// raw ICMP socket the way the program does, then tries to make it write IP
// headers of its own. Prints what happened.

#include "IdSocketApi.h"

#include <cstdio>
#include <netinet/in.h>
#include <sys/socket.h>

int main() {
    vandrel::SeparateRawSocketPrivilege();
    const auto s = vandrel::DefaultSocketApi().Socket(vandrel::Id_PF_INET, vandrel::Id_SOCK_RAW,
                                                      vandrel::Id_IPPROTO_ICMP);
    if (s == vandrel::Id_INVALID_SOCKET) {
        std::puts("no raw socket");
        return 1;
    }
    const int on = 1;
    const bool refused =
        setsockopt(static_cast<int>(s), IPPROTO_IP, IP_HDRINCL, &on, sizeof on) != 0;
    std::puts(refused ? "raw socket; IP_HDRINCL refused" : "raw socket; IP_HDRINCL allowed");
    return refused ? 0 : 1;
}
