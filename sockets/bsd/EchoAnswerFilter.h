#pragma once

// What the kernel lets into the queue of a raw ICMP socket that serves echo
// exchanges. A raw socket receives every ICMP message that reaches the
// host: others' pings and their answers, errors about anyone's traffic, our
// own request on loopback. Read one at a time, a flood beside fills the
// queue (some 200 KB) before our answer arrives, and the answer is dropped.
// Two sieves keep it for us: the type sieve (ICMP_FILTER, ICMP6_FILTER),
// which the kernel applies before it copies a message for the socket, and a
// socket filter that keeps only echo replies with our identifier. The
// engine still checks everything it reads; this only keeps the room.
//
// Header-only and free of the rest of the program, so that a benchmark's
// floor attaches the very same filter.

#include <array>
#include <cerrno>
#include <cstdint>
#include <linux/filter.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace vandrel {

// The ICMP errors an echo exchange reads: IPv4 destination unreachable,
// source quench, redirect, time exceeded, parameter problem; ICMPv6
// destination unreachable, packet too big, time exceeded, parameter problem.
inline constexpr std::uint8_t kFilterEchoReply = 0;
inline constexpr std::uint8_t kFilterErrors[] = {3, 4, 5, 11, 12};
inline constexpr std::uint8_t kFilterV6EchoReply = 129;
inline constexpr std::uint8_t kFilterV6FirstError = 1;
inline constexpr std::uint8_t kFilterV6LastError = 4;

// A socket filter program for one identifier and family.
struct TEchoAnswerFilter {
    std::array<sock_filter, 12> Program{};
    unsigned short Length = 0;
};

// identifier: bytes 4-5 of our echo requests as they stand on the wire.
// An IPv4 raw socket's filter sees the packet from its IP header, whose
// length varies; an IPv6 one's from the ICMPv6 header.
inline TEchoAnswerFilter BuildEchoAnswerFilter(bool v6, const std::uint8_t identifier[2]) {
    const std::uint32_t id = static_cast<std::uint32_t>(identifier[0]) << 8 | identifier[1];
    constexpr std::uint32_t kAccept = 0xFFFFFFFFu;
    TEchoAnswerFilter f;
    std::size_t n = 0;
    const auto put = [&](sock_filter insn) { f.Program[n++] = insn; };
    if (v6) {
        put(BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 0));                               // 0 type
        put(BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, kFilterV6FirstError, 0, 4));      // 1 <1: drop
        put(BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, kFilterV6LastError, 0, 4));       // 2 1..4: keep
        put(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kFilterV6EchoReply, 0, 2));       // 3
        put(BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 4));                               // 4 identifier
        put(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, id, 1, 0));                       // 5
        put(BPF_STMT(BPF_RET | BPF_K, 0));                                        // 6 drop
        put(BPF_STMT(BPF_RET | BPF_K, kAccept));                                  // 7 keep
    } else {
        put(BPF_STMT(BPF_LDX | BPF_B | BPF_MSH, 0)); // 0 x = IP header length
        put(BPF_STMT(BPF_LD | BPF_B | BPF_IND, 0));  // 1 type
        // 2-6: an error goes to the keep at 11.
        for (std::size_t i = 0; i < std::size(kFilterErrors); ++i)
            put(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kFilterErrors[i],
                         static_cast<std::uint8_t>(std::size(kFilterErrors) - i + 3), 0));
        put(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kFilterEchoReply, 0, 2)); // 7
        put(BPF_STMT(BPF_LD | BPF_H | BPF_IND, 4));                       // 8 identifier
        put(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, id, 1, 0));               // 9
        put(BPF_STMT(BPF_RET | BPF_K, 0));                                // 10 drop
        put(BPF_STMT(BPF_RET | BPF_K, kAccept));                          // 11 keep
    }
    f.Length = static_cast<unsigned short>(n);
    return f;
}

// The type sieve: every ICMP type blocked but those the program may keep.
// 0, or -1 with errno set.
inline int AttachIcmpTypeSieve(int s, bool v6) {
    if (v6) {
        icmp6_filter sieve{};
        ICMP6_FILTER_SETBLOCKALL(&sieve);
        ICMP6_FILTER_SETPASS(kFilterV6EchoReply, &sieve);
        for (std::uint8_t t = kFilterV6FirstError; t <= kFilterV6LastError; ++t)
            ICMP6_FILTER_SETPASS(t, &sieve);
        return ::setsockopt(s, IPPROTO_ICMPV6, ICMP6_FILTER, &sieve, sizeof sieve);
    }
    // Bits of blocked types; the kernel passes every type above 31.
    std::uint32_t pass = 1u << kFilterEchoReply;
    for (const std::uint8_t t : kFilterErrors)
        pass |= 1u << t;
    // ICMP_FILTER of <linux/icmp.h>, which clashes with the C library's
    // headers: a 32-bit mask at option 1 of the raw level.
    constexpr int kIcmpFilter = 1;
    const std::uint32_t blocked = ~pass;
    return ::setsockopt(s, SOL_RAW, kIcmpFilter, &blocked, sizeof blocked);
}

// Attaches a program built for s's family, then discards what the socket
// queued before it: the flood of a busy host fills a new socket's queue
// within microseconds, and an answer would meet a full queue. Nothing
// queued before our request leaves can be its answer. sieve: set the type
// sieve too (a process whose raw-socket options are restricted leaves it to
// whoever opened the socket). 0, or -1 with errno set.
inline int AttachEchoAnswerFilter(int s, bool v6, const TEchoAnswerFilter& filter, bool sieve) {
    if (sieve && AttachIcmpTypeSieve(s, v6) != 0)
        return -1;
    const sock_fprog program{filter.Length, const_cast<sock_filter*>(filter.Program.data())};
    if (::setsockopt(s, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) != 0)
        return -1;
    char none = 0;
    while (::recv(s, &none, 0, MSG_DONTWAIT | MSG_TRUNC) >= 0) {
    }
    return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
}

} // namespace vandrel
