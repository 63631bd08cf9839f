#pragma once

// Moves the calling process into a network namespace of its own that holds
// only loopback: nothing it sends or looks up can leave the machine, and
// the namespace goes away with the process. Call first in main, before any
// thread starts, since a namespace change holds for the calling thread only.

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace vandrel::testing {

// Empty when the process is now inside; otherwise why it is not.
inline std::string EnterPrivateNetwork() {
    if (::geteuid() != 0)
        return "a private network namespace needs root";
    if (::unshare(CLONE_NEWNET) != 0)
        return std::string("unshare: ") + std::strerror(errno);
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return std::string("socket: ") + std::strerror(errno);
    ifreq request{};
    std::strcpy(request.ifr_name, "lo");
    bool up = ::ioctl(s, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    up = up && ::ioctl(s, SIOCSIFFLAGS, &request) == 0;
    ::close(s);
    if (!up)
        return "cannot bring loopback up";
    // ICMP datagram sockets for every group, in this namespace only.
    const int range = ::open("/proc/sys/net/ipv4/ping_group_range", O_WRONLY | O_CLOEXEC);
    if (range < 0)
        return "no ping_group_range";
    const char all[] = "0 2147483647";
    const bool written =
        ::write(range, all, sizeof all - 1) == static_cast<ssize_t>(sizeof all - 1);
    ::close(range);
    return written ? std::string() : "cannot write ping_group_range";
}

} // namespace vandrel::testing
