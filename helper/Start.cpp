/*
 * Turns a freshly started process into one fit to run the relay. The checks on descriptor 0 come
 * first, and the identifier read from its peer later sets the filter on both raw sockets.
 * Descriptors must be swept before those sockets are opened, since the sweep closes everything
 * from 3 up. Capabilities go last, because opening a raw socket needs one.
 */
#include "Start.h"

#include "sockets/bsd/EchoAnswerFilter.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vandrel {

namespace {

bool SocketOption(int fd, int option, int expected) {
    int value = -1;
    socklen_t length = sizeof value;
    return ::getsockopt(fd, SOL_SOCKET, option, &value, &length) == 0 && value == expected;
}

bool Peer(int fd, ucred& peer) {
    socklen_t length = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.pid > 0;
}

int OpenRaw(bool v6, const std::uint8_t identifier[2]) {
    // Non-blocking, so that a full send buffer gives the relay EAGAIN and its bounded wait rather
    // than a stall.
    const int s = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK,
                           v6 ? int{IPPROTO_ICMPV6} : int{IPPROTO_ICMP});
    if (s < 0)
        return -1;
    const int on = 1;
    // The kernel strips the IPv6 header, so the hop limit arrives only as control data; an IPv4
    // datagram carries its TTL itself.
    const bool hopLimit =
        !v6 || ::setsockopt(s, IPPROTO_IPV6, IPV6_RECVHOPLIMIT, &on, sizeof on) == 0;
    // Loaded programs need a right the helper does not keep; the classic one
    // is compiled once, for the socket's life.
    if (!hopLimit || TEchoAnswerFilter(v6, identifier, false).Attach(s, true) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

} // namespace

bool IsChannel(int fd) {
    ucred peer{};
    return SocketOption(fd, SO_DOMAIN, AF_UNIX) && SocketOption(fd, SO_TYPE, SOCK_SEQPACKET) &&
           SocketOption(fd, SO_ACCEPTCONN, 0) && Peer(fd, peer);
}

bool ChannelIdentifier(int fd, std::uint8_t identifier[2]) {
    ucred peer{};
    if (!Peer(fd, peer))
        return false;
    // Process id 70000 is 0x11170: the bytes become 0x70 and 0x11, and the higher bits are lost.
    identifier[0] = static_cast<std::uint8_t>(peer.pid & 0xFF);
    identifier[1] = static_cast<std::uint8_t>((peer.pid >> 8) & 0xFF);
    return true;
}

bool LeaveOnlyTheChannel() {
    if (::close_range(3, ~0u, 0) != 0)
        for (long fd = 3, last = ::sysconf(_SC_OPEN_MAX); fd < last; ++fd)
            ::close(static_cast<int>(fd));
    // Ascending order matters: open takes the lowest free number, so with 0 in use it normally
    // lands on fd itself and dup2 is not needed.
    for (const int fd : {1, 2}) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        const int null = ::open("/dev/null", O_RDWR);
        if (null < 0 || (null != fd && (::dup2(null, fd) != fd || ::close(null) != 0)))
            return false;
    }
    // A blocked signal mask survives exec, so it may come from the starter.
    sigset_t none;
    sigemptyset(&none);
    return ::sigprocmask(SIG_SETMASK, &none, nullptr) == 0;
}

bool TieToParent(pid_t parent) {
    // The signal is armed before the parent is compared: a parent that died earlier sends none,
    // but getppid then differs.
    return ::prctl(PR_SET_PDEATHSIG, SIGKILL) == 0 && ::getppid() == parent &&
           ::prctl(PR_SET_DUMPABLE, 0) == 0;
}

TRawSockets OpenRawSockets(const std::uint8_t identifier[2]) {
    TRawSockets raw;
    raw.V4 = OpenRaw(false, identifier);
    raw.V6 = OpenRaw(true, identifier);
    return raw;
}

bool DropAllCapabilities() {
    ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0); // none where unsupported
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    const __user_cap_data_struct none[2] = {};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::syscall(SYS_capset, &header, none) != 0)
        return false;
    __user_cap_data_struct now[2] = {};
    // Read back, so that success rests on the sets being empty, not on capset's word.
    return ::syscall(SYS_capget, &header, now) == 0 && std::memcmp(now, none, sizeof now) == 0;
}

int Refuse(const char* why, int status) {
    static const char kName[] = "vandrel-ping-helper: ";
    const std::size_t length = std::strlen(why);
    // Standard error may be anything, or closed: what it takes, it takes.
    if (::write(2, kName, sizeof kName - 1) > 0 && ::write(2, why, length) > 0)
        (void)!::write(2, "\n", 1);
    return status;
}

} // namespace vandrel
