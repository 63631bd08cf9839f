#include "RawSocketBroker.h"

#include "EchoAnswerFilter.h"

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <linux/audit.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace vandrel {

namespace {

// The helper's end of the channel lives in the helper only; this is ours.
int brokerChannel = -1;
pid_t brokerPid = -1;

#if defined(__x86_64__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
#else
constexpr std::uint32_t kAuditArch = 0; // no filter known: no helper either
#endif

// A raw socket that may write its own IP headers (or options) can send any
// packet at all; the program only ever sends echo requests. This filter
// refuses those options to the program and everything it loads (IPv4's
// header and options; IPv6's header and its extension headers), and
// io_uring, whose socket commands would pass the filter by. System calls of
// another ABI (32-bit, x32) are refused outright.
bool RestrictRawSocketOptions() {
    if (kAuditArch == 0)
        return false;
    constexpr std::uint32_t kDeny = SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA);
    constexpr std::uint32_t kAllow = SECCOMP_RET_ALLOW;
    constexpr std::uint32_t kArch = offsetof(seccomp_data, arch);
    constexpr std::uint32_t kNr = offsetof(seccomp_data, nr);
    // The low halves of the level and option arguments (little-endian).
    constexpr std::uint32_t kLevel = offsetof(seccomp_data, args) + 1 * sizeof(std::uint64_t);
    constexpr std::uint32_t kOption = offsetof(seccomp_data, args) + 2 * sizeof(std::uint64_t);
    constexpr std::uint32_t kIpOptions[] = {IP_HDRINCL, IP_OPTIONS};
    constexpr std::uint32_t kIpv6Options[] = {
        IPV6_HDRINCL,     IPV6_HOPOPTS,     IPV6_RTHDR,     IPV6_DSTOPTS,       IPV6_RTHDRDSTOPTS,
        IPV6_2292HOPOPTS, IPV6_2292DSTOPTS, IPV6_2292RTHDR, IPV6_2292PKTOPTIONS};
    constexpr std::size_t kIpCount = std::size(kIpOptions);
    constexpr std::size_t kIpv6Count = std::size(kIpv6Options);

    std::vector<sock_filter> program = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kArch),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, kDeny),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kNr),
#if defined(__x86_64__)
        BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 0x40000000u, 0, 1), // x32
        BPF_STMT(BPF_RET | BPF_K, kDeny),
#endif
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_io_uring_setup, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_setsockopt, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, kAllow),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kLevel),
        // To the IPv4 block (right behind the allow below), to the IPv6
        // block, to the deny at the end for the raw level (where Linux takes
        // IPV6_HDRINCL too, and nothing here has business), or allowed.
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, IPPROTO_IP, 3, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, IPPROTO_IPV6,
                 static_cast<std::uint8_t>(1 + 1 + 1 + kIpCount + 1), 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SOL_RAW,
                 static_cast<std::uint8_t>(1 + 1 + kIpCount + 1 + 1 + kIpv6Count + 1), 0),
        BPF_STMT(BPF_RET | BPF_K, kAllow),
    };
    // Each block: load the option, jump to the deny at the end on a match,
    // else allow. From option i of a block, the deny lies past the rest of
    // the block, its allow, and (for IPv4) the whole IPv6 block.
    const auto block = [&](const std::uint32_t* options, std::size_t count, std::size_t after) {
        program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kOption));
        for (std::size_t i = 0; i < count; ++i)
            program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, options[i],
                                       static_cast<std::uint8_t>(count - i + after), 0));
        program.push_back(BPF_STMT(BPF_RET | BPF_K, kAllow));
    };
    block(kIpOptions, kIpCount, 1 + kIpv6Count + 1);
    block(kIpv6Options, kIpv6Count, 0);
    program.push_back(BPF_STMT(BPF_RET | BPF_K, kDeny));

    sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter, 0, 0) == 0;
}

void StopBroker() {
    if (brokerChannel >= 0)
        close(brokerChannel);
    brokerChannel = -1;
    if (brokerPid > 0) {
        kill(brokerPid, SIGKILL);
        waitpid(brokerPid, nullptr, 0);
    }
    brokerPid = -1;
}

bool ReadCapabilities(__user_cap_data_struct (&data)[2]) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return syscall(SYS_capget, &header, data) == 0;
}

bool SetCapabilities(const __user_cap_data_struct (&data)[2]) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return syscall(SYS_capset, &header, data) == 0;
}

bool HoldsRawCapability() {
    __user_cap_data_struct data[2] = {};
    return ReadCapabilities(data) && (data[0].permitted & (1u << CAP_NET_RAW)) != 0;
}

// Keeps CAP_NET_RAW, in the effective set too, and nothing else.
bool KeepOnlyRawCapability() {
    __user_cap_data_struct data[2] = {};
    data[0].permitted = data[0].effective = 1u << CAP_NET_RAW;
    return SetCapabilities(data);
}

bool DropAllCapabilities() {
    const __user_cap_data_struct none[2] = {};
    prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    return SetCapabilities(none);
}

bool SendReply(int channel, int error, int fd) {
    msghdr message{};
    iovec part{&error, sizeof error};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (fd >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&message);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    }
    return sendmsg(channel, &message, MSG_NOSIGNAL) >= 0;
}

// The helper: one request, one raw ICMP socket, until the program goes.
[[noreturn]] void ServeRawSockets(int channel) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // No other process of the user may reach into the helper.
    prctl(PR_SET_DUMPABLE, 0);
    if (getppid() == 1)
        _exit(0); // the program is already gone
    for (;;) {
        int protocol = 0;
        const ssize_t n = recv(channel, &protocol, sizeof protocol, 0);
        if (n != static_cast<ssize_t>(sizeof protocol))
            _exit(0);
        // Only what an echo exchange needs: ICMP over IPv4 or over IPv6, no
        // other protocol, no other kind.
        int fd = -1;
        int error = EPERM;
        if (protocol == IPPROTO_ICMP || protocol == IPPROTO_ICMPV6) {
            fd = socket(protocol == IPPROTO_ICMP ? AF_INET : AF_INET6, SOCK_RAW | SOCK_CLOEXEC,
                        protocol);
            error = fd < 0 ? errno : 0;
            // Echo replies and errors only: the program may not set this
            // raw-level option itself. Without it the socket still works.
            if (fd >= 0)
                AttachIcmpTypeSieve(fd, protocol == IPPROTO_ICMPV6);
        }
        const bool sent = SendReply(channel, error, fd);
        if (fd >= 0)
            close(fd);
        if (!sent)
            _exit(0);
    }
}

} // namespace

void SeparateRawSocketPrivilege() {
    if (brokerChannel >= 0 || getuid() == 0 || geteuid() == 0 || !HoldsRawCapability())
        return;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        DropAllCapabilities(); // no helper: better no raw sockets than plugins with them
        return;
    }
    const pid_t child = fork();
    if (child == 0) {
        close(pair[0]);
        if (!KeepOnlyRawCapability())
            _exit(1);
        ServeRawSockets(pair[1]);
    }
    close(pair[1]);
    if (child < 0) {
        close(pair[0]);
    } else {
        brokerChannel = pair[0];
        brokerPid = child;
    }
    DropAllCapabilities();
    // Without capabilities the program would be open to any other process
    // of the user (ptrace, taking descriptors): the helper's channel and the
    // raw sockets with it.
    prctl(PR_SET_DUMPABLE, 0);
    if (!RestrictRawSocketOptions())
        StopBroker(); // raw sockets that could forge packets: none at all
}

bool RawSocketsBrokered() {
    return brokerChannel >= 0;
}

// A helper that is gone leaves the program without raw sockets: later
// requests go to the system, which refuses them, and the datagram socket
// takes over where it is allowed.
int BrokeredRawSocket(int protocol) {
    if (send(brokerChannel, &protocol, sizeof protocol, MSG_NOSIGNAL) != sizeof protocol) {
        StopBroker();
        errno = EPERM;
        return -1;
    }
    int error = 0;
    msghdr message{};
    iovec part{&error, sizeof error};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    if (recvmsg(brokerChannel, &message, MSG_CMSG_CLOEXEC) != sizeof error) {
        StopBroker();
        errno = EPERM;
        return -1;
    }
    int fd = -1;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS)
            std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
    }
    if (fd < 0)
        errno = error != 0 ? error : EPERM;
    return fd;
}

} // namespace vandrel
