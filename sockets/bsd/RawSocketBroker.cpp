#include "RawSocketBroker.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <linux/capability.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vandrel {

namespace {

// The helper's end of the channel lives in the helper only; this is ours.
int brokerChannel = -1;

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
    if (getppid() == 1)
        _exit(0); // the program is already gone
    for (;;) {
        int protocol = 0;
        const ssize_t n = recv(channel, &protocol, sizeof protocol, 0);
        if (n != static_cast<ssize_t>(sizeof protocol))
            _exit(0);
        // Only what an echo exchange needs: no other protocol, no other kind.
        int fd = -1;
        int error = EPERM;
        if (protocol == IPPROTO_ICMP) {
            fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
            error = fd < 0 ? errno : 0;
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
    if (child < 0)
        close(pair[0]);
    else
        brokerChannel = pair[0];
    DropAllCapabilities();
}

bool RawSocketsBrokered() { return brokerChannel >= 0; }

int BrokeredRawSocket(int protocol) {
    if (send(brokerChannel, &protocol, sizeof protocol, MSG_NOSIGNAL) != sizeof protocol) {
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
