#include "WsaErrors.h"

#include <cerrno>
#include <netdb.h>

namespace vandrel {

namespace {

struct Translation {
    int Errno;
    int Wsa;
};

// Each Windows Sockets number is the BSD name with WSA in front
// (WSAEINTR is EINTR). Rows that are not such a same-name match say why.
// Every errno that the engine's socket calls can give has a row (socket,
// setsockopt, bind, sendto, ppoll, recv, recvmsg and the errors an ICMP
// message leaves pending on a socket, shutdown, close, the raw-socket
// helper), so that none reaches the report as a bare Linux number.
constexpr Translation kErrnoToWsa[] = {
    {EINTR, 10004},
    {EBADF, 10009},
    {EACCES, 10013},
    {EPERM, 10013}, // Linux refuses raw sockets to the unprivileged with EPERM;
                    // Windows Sockets calls that WSAEACCES.
    {EFAULT, 10014},
    {EINVAL, 10022},
    {EMFILE, 10024},
    {ENFILE, 10024}, // system-wide table full: nearest is "too many open files"
    {EWOULDBLOCK, 10035},
    {EAGAIN, 10035}, // the same value as EWOULDBLOCK on Linux, kept for others
    {EINPROGRESS, 10036},
    {EALREADY, 10037},
    {ENOTSOCK, 10038},
    {EDESTADDRREQ, 10039},
    {EMSGSIZE, 10040},
    {EPROTOTYPE, 10041},
    {ENOPROTOOPT, 10042},
    {EPROTONOSUPPORT, 10043},
    {ESOCKTNOSUPPORT, 10044},
    {EOPNOTSUPP, 10045},
    {ENOTSUP, 10045}, // the same value as EOPNOTSUPP on Linux
    {EPFNOSUPPORT, 10046},
    {EAFNOSUPPORT, 10047},
    {EADDRINUSE, 10048},
    {EADDRNOTAVAIL, 10049},
    {ENETDOWN, 10050},
    {ENETUNREACH, 10051},
    {ENETRESET, 10052},
    {ECONNABORTED, 10053},
    {ECONNRESET, 10054},
    {ENOBUFS, 10055},
    {ENOMEM, 10055}, // the kernel could not get memory for the packet: no buffer space
    {EISCONN, 10056},
    {ENOTCONN, 10057},
    {ESHUTDOWN, 10058},
    {ETOOMANYREFS, 10059},
    {ETIMEDOUT, 10060},
    {ECONNREFUSED, 10061},
    {ELOOP, 10062},
    {ENAMETOOLONG, 10063},
    {EHOSTDOWN, 10064},
    {EHOSTUNREACH, 10065},
    {ENOTEMPTY, 10066},
    {EPIPE, 10058},     // sending after our own shutdown(SHUT_WR): WSAESHUTDOWN
    {EPROTO, 10022},    // an ICMP parameter problem: a field of our header was invalid
    {ENONET, 10065},    // ICMP host isolated, an unreachable of its own: no route to host
    {EREMOTEIO, 10055}, // an ICMP datagram socket's stand-in for a source quench (a
                        // router short of buffers) or a redirect: no buffer space
    {EUSERS, 10068},
    {EDQUOT, 10069},
    {ESTALE, 10070},
    {EREMOTE, 10071},
};

const Translation* Find(int error) {
    for (const auto& row : kErrnoToWsa) {
        if (row.Errno == error)
            return &row;
    }
    return nullptr;
}

} // namespace

int WsaErrorFromErrno(int error) {
    const Translation* row = Find(error);
    return row ? row->Wsa : error;
}

int WsaErrorFromLookup(int gaiError, int savedErrno) {
    switch (gaiError) {
    case EAI_NONAME:
        return 11001; // WSAHOST_NOT_FOUND
#if defined(EAI_NODATA) && EAI_NODATA != EAI_NONAME
    case EAI_NODATA:
        return 11004; // WSANO_DATA: the name exists but has no address
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
        return 11004; // the name has addresses, but no IPv4 one: no data for us
#endif
    case EAI_AGAIN:
        return 11002; // WSATRY_AGAIN
    case EAI_FAIL:
        return 11003; // WSANO_RECOVERY
    case EAI_MEMORY:
        return 10055; // WSAENOBUFS
    case EAI_SYSTEM: {
        // A socket failure of the resolver (out of descriptors, network
        // unreachable: WSAEINTR to WSAENOTEMPTY) keeps its number. Anything
        // else (a file of the name service that could not be read, say)
        // says nothing about the name, and asking again would not help: no
        // recovery.
        const Translation* row = Find(savedErrno);
        return row && row->Wsa <= 10066 ? row->Wsa : 11003;
    }
    default:
        return 11003; // any other refusal of the resolver cannot be retried
    }
}

} // namespace vandrel
