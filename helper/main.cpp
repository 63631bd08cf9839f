// vandrel-ping-helper: keeps the raw ICMP sockets for the program that
// started it, which has no right to them, and lets it use them as a ping
// socket: its own echo requests out, their answers and errors back. Any
// user may run it, with any arguments, environment and descriptors: that
// is all any of them gets.

#include "Relay.h"
#include "Start.h"

#include <unistd.h>

using namespace vandrel;

int main(int argc, char**) {
    const pid_t parent = ::getppid();
    if (argc != 1)
        return Refuse("takes no arguments; vandrel-ping starts it with its channel as standard "
                      "input",
                      2);
    std::uint8_t identifier[2];
    if (!IsChannel(kChannel) || !ChannelIdentifier(kChannel, identifier))
        return Refuse("standard input is not a connected AF_UNIX SOCK_SEQPACKET socket", 2);
    if (!LeaveOnlyTheChannel() || !TieToParent(parent))
        return 1;

    const TRawSockets raw = OpenRawSockets(identifier);
    if (raw.V4 < 0 && raw.V6 < 0)
        return Refuse("no raw ICMP socket: it needs root or cap_net_raw", 1);
    if (!DropAllCapabilities())
        return Refuse("cannot drop its capabilities", 1);

    TRelay(kChannel, raw, identifier).Serve();
    return 0;
}
