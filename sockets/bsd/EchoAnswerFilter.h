#pragma once

// What the kernel lets into the queue of a raw ICMP socket that serves echo
// exchanges. A raw socket receives every ICMP message that reaches the
// host: others' pings and their answers, errors about anyone's traffic, our
// own request on loopback. Read one at a time, a flood beside fills the
// queue (some 200 KB) before our answer arrives, and the answer is dropped.
// Two sieves keep it for us: the type sieve (ICMP_FILTER, ICMP6_FILTER),
// which the kernel applies before it copies a message for the socket, and a
// socket filter that keeps only echo replies with our identifier and the
// errors about our own echo requests. The engine still checks everything it
// reads; this keeps the room, and keeps others' traffic from us.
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

// The socket filter for one identifier and family. It keeps an echo reply
// with our identifier, and an error only when the packet it quotes is an
// ICMP echo request (ICMPv6 128) with our identifier: a port unreachable
// about someone's UDP datagram, a router's time exceeded about another's
// probe, an error about another program's ping neither reaches us nor
// takes room in the queue. An error quotes the IP header of the packet that
// failed and its first bytes; our requests carry no IPv6 extension headers.
// A quote cut before the identifier is dropped: a load past the end of the
// packet ends either program with 0.
//
// An IPv4 raw socket's filter sees the packet from its IP header, whose
// length varies, as the quoted header's does; an IPv6 one's from the ICMPv6
// header. Both programs say the same.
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
    // Offsets from the start of an ICMP message: the identifier, and in an
    // error the quoted IP header, its protocol (IPv4) or next header (IPv6),
    // and the ICMPv6 message behind a quoted IPv6 header.
    static constexpr std::int32_t kIdentifier = 4;
    static constexpr std::int32_t kQuote = 8;
    static constexpr std::int32_t kQuotedProtocol = kQuote + 9;
    static constexpr std::int32_t kQuotedNextHeader = kQuote + 6;
    static constexpr std::int32_t kQuotedV6Message = kQuote + 40;
    // A quoted header shorter than this is none, and the message behind it
    // would lie inside it.
    static constexpr std::int32_t kLeastIpHeader = 20;
    static constexpr std::uint8_t kEchoRequest = 8;
    static constexpr std::uint8_t kV6EchoRequest = 128;
    static constexpr std::uint8_t kProtocolIcmp = 1;
    static constexpr std::uint8_t kNextHeaderIcmpV6 = 58;

    // Jumps name their targets by index, as the comments number the
    // instructions.
    void BuildClassic(std::uint32_t id) {
        constexpr std::uint32_t kKeep = 0xFFFFFFFFu;
        std::size_t n = 0;
        const auto put = [&](sock_filter insn) { classic_[n++] = insn; };
        const auto load = [&](std::uint16_t size, std::uint16_t mode, std::int32_t at) {
            put(BPF_STMT(BPF_LD | size | mode, static_cast<std::uint32_t>(at)));
        };
        const auto jump = [&](std::uint16_t test, std::uint32_t k, std::size_t yes,
                              std::size_t no) {
            put(BPF_JUMP(BPF_JMP | test | BPF_K, k, static_cast<std::uint8_t>(yes - n - 1),
                         static_cast<std::uint8_t>(no - n - 1)));
        };
        if (v6_) {
            constexpr std::size_t kError = 4, kDrop = 12, kKeepAt = 13;
            load(BPF_B, BPF_ABS, 0);                              // 0 type
            jump(BPF_JEQ, kFilterV6EchoReply, 2, kError);         // 1
            load(BPF_H, BPF_ABS, kIdentifier);                    // 2
            jump(BPF_JEQ, id, kKeepAt, kDrop);                    // 3
            jump(BPF_JGE, kFilterV6FirstError, 5, kDrop);         // 4 an error
            jump(BPF_JGT, kFilterV6LastError, kDrop, 6);          // 5
            load(BPF_B, BPF_ABS, kQuotedNextHeader);              // 6
            jump(BPF_JEQ, kNextHeaderIcmpV6, 8, kDrop);           // 7
            load(BPF_B, BPF_ABS, kQuotedV6Message);               // 8 quoted type
            jump(BPF_JEQ, kV6EchoRequest, 10, kDrop);             // 9
            load(BPF_H, BPF_ABS, kQuotedV6Message + kIdentifier); // 10
            jump(BPF_JEQ, id, kKeepAt, kDrop);                    // 11
        } else {
            // x: where the ICMP message stands, behind the IP header; in an
            // error then where the quoted one does, behind the quoted header.
            constexpr std::size_t kQuoted = 8, kIdentifierAt = 19, kDrop = 21, kKeepAt = 22;
            put(BPF_STMT(BPF_LDX | BPF_B | BPF_MSH, 0));               // 0 x = header length
            load(BPF_B, BPF_IND, 0);                                   // 1 type
            jump(BPF_JEQ, kFilterEchoReply, kIdentifierAt, 3);         // 2
            for (std::size_t i = 0; i < std::size(kFilterErrors); ++i) // 3-7 an error
                jump(BPF_JEQ, kFilterErrors[i], kQuoted,
                     i + 1 < std::size(kFilterErrors) ? n + 1 : kDrop);
            load(BPF_B, BPF_IND, kQuotedProtocol);                   // 8
            jump(BPF_JEQ, kProtocolIcmp, 10, kDrop);                 // 9
            load(BPF_B, BPF_IND, kQuote);                            // 10 quoted header length
            put(BPF_STMT(BPF_ALU | BPF_AND | BPF_K, 0x0F));          // 11
            put(BPF_STMT(BPF_ALU | BPF_LSH | BPF_K, 2));             // 12
            jump(BPF_JGE, std::uint32_t{kLeastIpHeader}, 14, kDrop); // 13
            put(BPF_STMT(BPF_ALU | BPF_ADD | BPF_X, 0));             // 14
            put(BPF_STMT(BPF_ALU | BPF_ADD | BPF_K, std::uint32_t{kQuote})); // 15
            put(BPF_STMT(BPF_MISC | BPF_TAX, 0));                            // 16
            load(BPF_B, BPF_IND, 0);                                         // 17 quoted type
            jump(BPF_JEQ, kEchoRequest, kIdentifierAt, kDrop);               // 18
            load(BPF_H, BPF_IND, kIdentifier);                               // 19
            jump(BPF_JEQ, id, kKeepAt, kDrop);                               // 20
        }
        put(BPF_STMT(BPF_RET | BPF_K, 0));     // drop
        put(BPF_STMT(BPF_RET | BPF_K, kKeep)); // keep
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
    // bounds, as a classic program's do. r7 plays the classic x.
    void Load(std::uint32_t id) {
        constexpr std::uint8_t r0 = BPF_REG_0, r1 = BPF_REG_1, r6 = BPF_REG_6, r7 = BPF_REG_7;
        std::array<bpf_insn, 28> p{};
        std::size_t n = 0;
        const auto put = [&](bpf_insn insn) { p[n++] = insn; };
        const auto load = [&](std::uint8_t size, std::uint8_t mode, std::int32_t at) {
            put(Insn(static_cast<std::uint8_t>(BPF_LD | size | mode), 0, mode == BPF_IND ? r7 : 0,
                     0, at));
        };
        const auto jump = [&](std::uint8_t test, std::int32_t value, std::size_t to) {
            put(Insn(static_cast<std::uint8_t>(BPF_JMP | test | BPF_K), r0, 0,
                     static_cast<std::int16_t>(to - n - 1), value));
        };
        const auto id32 = static_cast<std::int32_t>(id);
        put(Insn(BPF_ALU64 | BPF_MOV | BPF_X, r6, r1, 0, 0)); // 0
        if (v6_) {
            constexpr std::size_t kIdentifierTest = 12, kDrop = 15;
            load(BPF_B, BPF_ABS, 0);                              // 1 type
            jump(BPF_JNE, kFilterV6EchoReply, 5);                 // 2
            load(BPF_H, BPF_ABS, kIdentifier);                    // 3
            jump(BPF_JA, 0, kIdentifierTest);                     // 4
            jump(BPF_JLT, kFilterV6FirstError, kDrop);            // 5 an error
            jump(BPF_JGT, kFilterV6LastError, kDrop);             // 6
            load(BPF_B, BPF_ABS, kQuotedNextHeader);              // 7
            jump(BPF_JNE, kNextHeaderIcmpV6, kDrop);              // 8
            load(BPF_B, BPF_ABS, kQuotedV6Message);               // 9 quoted type
            jump(BPF_JNE, kV6EchoRequest, kDrop);                 // 10
            load(BPF_H, BPF_ABS, kQuotedV6Message + kIdentifier); // 11
            jump(BPF_JNE, id32, kDrop);                           // 12
        } else {
            constexpr std::size_t kQuoted = 12, kIdentifierAt = 22, kDrop = 26;
            load(BPF_B, BPF_ABS, 0);                                       // 1
            put(Insn(BPF_ALU64 | BPF_AND | BPF_K, r0, 0, 0, 0x0F));        // 2
            put(Insn(BPF_ALU64 | BPF_LSH | BPF_K, r0, 0, 0, 2));           // 3
            put(Insn(BPF_ALU64 | BPF_MOV | BPF_X, r7, r0, 0, 0));          // 4 header length
            load(BPF_B, BPF_IND, 0);                                       // 5 type
            jump(BPF_JEQ, kFilterEchoReply, kIdentifierAt);                // 6
            for (std::size_t i = 0; i + 1 < std::size(kFilterErrors); ++i) // 7-10 an error
                jump(BPF_JEQ, kFilterErrors[i], kQuoted);
            jump(BPF_JNE, kFilterErrors[std::size(kFilterErrors) - 1], kDrop); // 11
            load(BPF_B, BPF_IND, kQuotedProtocol);                             // 12
            jump(BPF_JNE, kProtocolIcmp, kDrop);                               // 13
            load(BPF_B, BPF_IND, kQuote);                             // 14 quoted header length
            put(Insn(BPF_ALU64 | BPF_AND | BPF_K, r0, 0, 0, 0x0F));   // 15
            put(Insn(BPF_ALU64 | BPF_LSH | BPF_K, r0, 0, 0, 2));      // 16
            jump(BPF_JLT, kLeastIpHeader, kDrop);                     // 17
            put(Insn(BPF_ALU64 | BPF_ADD | BPF_X, r7, r0, 0, 0));     // 18
            put(Insn(BPF_ALU64 | BPF_ADD | BPF_K, r7, 0, 0, kQuote)); // 19
            load(BPF_B, BPF_IND, 0);                                  // 20 quoted type
            jump(BPF_JNE, kEchoRequest, kDrop);                       // 21
            load(BPF_H, BPF_IND, kIdentifier);                        // 22
            jump(BPF_JNE, id32, kDrop);                               // 23
        }
        // IPv6 from 13, IPv4 from 24: keep, then drop.
        put(Insn(BPF_ALU64 | BPF_MOV | BPF_K, r0, 0, 0, -1));
        put(Insn(BPF_JMP | BPF_EXIT, 0, 0, 0, 0));
        put(Insn(BPF_ALU64 | BPF_MOV | BPF_K, r0, 0, 0, 0));
        put(Insn(BPF_JMP | BPF_EXIT, 0, 0, 0, 0));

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
    std::array<sock_filter, 23> classic_{};
    unsigned short classicLength_ = 0;
    int program_ = -1;
};

} // namespace vandrel
