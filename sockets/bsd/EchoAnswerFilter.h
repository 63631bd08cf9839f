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
// The socket filter is loaded into the kernel once and attached to each
// socket by reference. A classic program would do as well, but the kernel
// checks and compiles it anew at every attach: some 100 us, five times an
// exchange on loopback. Loading needs the right to (root's); without it,
// as for the users of the capability helper, the classic program is attached.
//
// Header-only and free of the rest of the program, so that a benchmark's
// floor attaches the very same filter.

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <linux/bpf.h>
#include <linux/filter.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vandrel {

// The ICMP errors an echo exchange reads: IPv4 destination unreachable,
// source quench, redirect, time exceeded, parameter problem; ICMPv6
// destination unreachable, packet too big, time exceeded, parameter problem.
inline constexpr std::uint8_t kFilterEchoReply = 0;
inline constexpr std::uint8_t kFilterErrors[] = {3, 4, 5, 11, 12};
inline constexpr std::uint8_t kFilterV6EchoReply = 129;
inline constexpr std::uint8_t kFilterV6FirstError = 1;
inline constexpr std::uint8_t kFilterV6LastError = 4;

// The type sieve: every ICMP type blocked but those the filter may keep.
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

// The socket filter for one identifier and family. An IPv4 raw socket's
// filter sees the packet from its IP header, whose length varies; an IPv6
// one's from the ICMPv6 header. Both programs say the same: keep an error,
// keep an echo reply with our identifier, drop the rest.
class TEchoAnswerFilter {
public:
    // identifier: bytes 4-5 of our echo requests as they stand on the wire.
    // load: try to load the program into the kernel (else classic only).
    TEchoAnswerFilter(bool v6, const std::uint8_t identifier[2], bool load = true) : v6_(v6) {
        const std::uint32_t id = static_cast<std::uint32_t>(identifier[0]) << 8 | identifier[1];
        BuildClassic(id);
        if (load)
            Load(id);
    }
    ~TEchoAnswerFilter() {
        if (program_ >= 0)
            ::close(program_);
    }
    TEchoAnswerFilter(const TEchoAnswerFilter&) = delete;
    TEchoAnswerFilter& operator=(const TEchoAnswerFilter&) = delete;

    bool Loaded() const { return program_ >= 0; }

    // Attaches the filter to s, then discards what the socket queued before
    // it: the flood of a busy host fills a new socket's queue within
    // microseconds, and an answer would meet a full queue. Nothing queued
    // before our request leaves can be its answer. sieve: set the type sieve
    // too (a process whose raw-socket options are restricted leaves it to
    // whoever opened the socket). 0, or -1 with errno set.
    int Attach(int s, bool sieve) const {
        if (sieve && AttachIcmpTypeSieve(s, v6_) != 0)
            return -1;
        int attached = -1;
        if (program_ >= 0)
            attached = ::setsockopt(s, SOL_SOCKET, SO_ATTACH_BPF, &program_, sizeof program_);
        if (attached != 0) {
            const sock_fprog program{classicLength_, const_cast<sock_filter*>(classic_.data())};
            if (::setsockopt(s, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) != 0)
                return -1;
        }
        char none = 0;
        while (::recv(s, &none, 0, MSG_DONTWAIT | MSG_TRUNC) >= 0) {
        }
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }

private:
    void BuildClassic(std::uint32_t id) {
        constexpr std::uint32_t kKeep = 0xFFFFFFFFu;
        std::size_t n = 0;
        const auto put = [&](sock_filter insn) { classic_[n++] = insn; };
        if (v6_) {
            put(BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 0));                          // 0 type
            put(BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, kFilterV6FirstError, 0, 4)); // 1 <1: drop
            put(BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, kFilterV6LastError, 0, 4));  // 2 1-4: keep
            put(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kFilterV6EchoReply, 0, 2));  // 3
            put(BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 4));                          // 4 identifier
            put(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, id, 1, 0));                  // 5
            put(BPF_STMT(BPF_RET | BPF_K, 0));                                   // 6 drop
            put(BPF_STMT(BPF_RET | BPF_K, kKeep));                               // 7 keep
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
            put(BPF_STMT(BPF_RET | BPF_K, kKeep));                            // 11 keep
        }
        classicLength_ = static_cast<unsigned short>(n);
    }

    static bpf_insn Insn(std::uint8_t code, std::uint8_t dst, std::uint8_t src, std::int16_t off,
                         std::int32_t imm) {
        bpf_insn insn{};
        insn.code = code;
        insn.dst_reg = dst & 0x0F;
        insn.src_reg = src & 0x0F;
        insn.off = off;
        insn.imm = imm;
        return insn;
    }

    // The same program in the kernel's own instruction set. Its packet
    // loads (the classic ones, kept for socket filters) read the socket
    // buffer held in r6, and end the program with 0, a drop, when out of
    // bounds, as a classic program's do.
    void Load(std::uint32_t id) {
        constexpr std::uint8_t r0 = BPF_REG_0, r1 = BPF_REG_1, r6 = BPF_REG_6, r7 = BPF_REG_7;
        const auto jeq = [](std::int32_t value, std::int16_t off) {
            return Insn(BPF_JMP | BPF_JEQ | BPF_K, r0, 0, off, value);
        };
        std::array<bpf_insn, 20> p{};
        std::size_t n = 0;
        p[n++] = Insn(BPF_ALU64 | BPF_MOV | BPF_X, r6, r1, 0, 0);
        if (v6_) {
            p[n++] = Insn(BPF_LD | BPF_ABS | BPF_B, 0, 0, 0, 0);                     // 1 type
            p[n++] = jeq(kFilterV6EchoReply, 3);                                     // 2 to 6
            p[n++] = Insn(BPF_JMP | BPF_JLT | BPF_K, r0, 0, 4, kFilterV6FirstError); // 3 to 8
            p[n++] = Insn(BPF_JMP | BPF_JGT | BPF_K, r0, 0, 3, kFilterV6LastError);  // 4 to 8
            p[n++] = Insn(BPF_JMP | BPF_JA, 0, 0, 4, 0);                             // 5 to 10
            p[n++] = Insn(BPF_LD | BPF_ABS | BPF_H, 0, 0, 0, 4);                     // 6 identifier
            p[n++] = jeq(static_cast<std::int32_t>(id), 2);                          // 7 to 10
        } else {
            p[n++] = Insn(BPF_LD | BPF_ABS | BPF_B, 0, 0, 0, 0);        // 1
            p[n++] = Insn(BPF_ALU64 | BPF_AND | BPF_K, r0, 0, 0, 0x0F); // 2
            p[n++] = Insn(BPF_ALU64 | BPF_LSH | BPF_K, r0, 0, 0, 2);    // 3
            p[n++] = Insn(BPF_ALU64 | BPF_MOV | BPF_X, r7, r0, 0, 0);   // 4 header length
            p[n++] = Insn(BPF_LD | BPF_IND | BPF_B, 0, r7, 0, 0);       // 5 type
            // 6-10: an error goes to the keep at 16.
            for (std::size_t i = 0; i < std::size(kFilterErrors); ++i)
                p[n++] = jeq(kFilterErrors[i], static_cast<std::int16_t>(9 - i));
            p[n++] = Insn(BPF_JMP | BPF_JNE | BPF_K, r0, 0, 2, kFilterEchoReply); // 11 to 14
            p[n++] = Insn(BPF_LD | BPF_IND | BPF_H, 0, r7, 0, 4);                 // 12 identifier
            p[n++] = jeq(static_cast<std::int32_t>(id), 2);                       // 13 to 16
        }
        // IPv6: 8 to 11; IPv4: 14 to 17.
        p[n++] = Insn(BPF_ALU64 | BPF_MOV | BPF_K, r0, 0, 0, 0); // drop
        p[n++] = Insn(BPF_JMP | BPF_EXIT, 0, 0, 0, 0);
        p[n++] = Insn(BPF_ALU64 | BPF_MOV | BPF_K, r0, 0, 0, -1); // keep
        p[n++] = Insn(BPF_JMP | BPF_EXIT, 0, 0, 0, 0);

        static const char kLicense[] = "GPL";
        bpf_attr attr{};
        attr.prog_type = BPF_PROG_TYPE_SOCKET_FILTER;
        attr.insns = reinterpret_cast<std::uint64_t>(p.data());
        attr.insn_cnt = static_cast<std::uint32_t>(n);
        attr.license = reinterpret_cast<std::uint64_t>(kLicense);
        const int saved = errno;
        const long fd = ::syscall(SYS_bpf, BPF_PROG_LOAD, &attr, sizeof attr);
        errno = saved;
        program_ = fd >= 0 ? static_cast<int>(fd) : -1;
    }

    bool v6_;
    std::array<sock_filter, 12> classic_{};
    unsigned short classicLength_ = 0;
    int program_ = -1;
};

} // namespace vandrel
