// Writes the seed corpora of the fuzz targets, one file per case, named by
// what it is: fuzz_make_corpus <fuzz/corpus>. The layouts are those that the
// targets read (see the head of each target).

#include "ScriptedSocketApi.h"

#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

using vandrel::testing::MakeDatagram;
using Bytes = std::vector<std::uint8_t>;

namespace {

// main sets this once before any seed function runs, and Write puts it in front of each path.
std::string root;

// The folder root/dir has to exist already, since an ofstream creates the file but not its
// folders. A file of the same name is replaced, so two cases with one name in a folder would leave
// only the later one.
void Write(const std::string& dir, const std::string& name, const Bytes& bytes) {
    const std::string path = root + "/" + dir + "/" + name;
    // Binary mode matters on Windows, where text mode turns each 0x0A into 0x0D 0x0A. The seeds'
    // process id 0x0ABC alone puts such a byte into the decode head.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // One test covers both steps: a failed open sets the stream's fail state, and the write then
    // does nothing and leaves it set.
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

// Least significant byte first whatever the host's byte order, so the corpus is the same on every
// machine: 1000 (0x3E8) becomes E8 03 00 00.
void Put32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Takes ints so that plain literals can be listed without casts; only the low 8 bits of each are
// kept.
void Add(Bytes& b, std::initializer_list<int> values) {
    for (int v : values)
        b.push_back(static_cast<std::uint8_t>(v));
}

// The first argument is a copy, so the caller's vector stays as it was and a seed can be extended
// more than once.
Bytes Append(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Mode byte, tick at the request, tick at the answer, process id.
Bytes DecodeHead(std::uint8_t mode, std::uint32_t requestTick = 1000,
                 std::uint32_t answerTick = 1015, std::uint32_t pid = 0x0ABC) {
    // The braces make one byte with the value of mode; parentheses would make that many zero
    // bytes. With the three 32-bit values the head is 13 bytes long.
    Bytes b{mode};
    Put32(b, requestTick);
    Put32(b, answerTick);
    Put32(b, pid);
    return b;
}

// An ICMP message without IP header: type, code, checksum, id, sequence, stamp.
Bytes Message(std::uint8_t type, std::uint16_t sequence, std::uint32_t stamp, int length) {
    // The header asked for is 20 bytes, and those 20 are cut off again below, so length counts
    // from the ICMP type byte: 8 is a bare ICMP header, 12 has room for the 4-byte stamp as well.
    auto d = MakeDatagram(type, sequence, stamp, 64, {127, 0, 0, 1}, 20, 20 + length);
    return Bytes(d.begin() + 20, d.end());
}

// Flags of a message in fuzz_decode's input.
constexpr std::uint8_t kOurs = 0x01;
// The only flag that changes the layout Entry and entry6 write, and there only for datagram
// entries. The others just travel in the first byte.
constexpr std::uint8_t kError = 0x02;
constexpr std::uint8_t kNoTtl = 0x04;
constexpr std::uint8_t kSystemsOwn = 0x08;
constexpr std::uint8_t kEmpty = 0x10;

// One message as fuzz_decode reads it: flags, clock step (x 8 ms), length,
// then on the datagram paths the error's type, code and destination, the
// source and the TTL, then the bytes.
Bytes Entry(std::uint8_t flags, std::uint8_t step, const Bytes& bytes, bool raw = true,
            std::uint8_t type = 0, std::uint8_t code = 0) {
    // The length goes low byte first and counts only the message, not the address fields between:
    // 1100 (0x044C) is stored as 4C 04. Two bytes hold at most 65535.
    Bytes b{flags, step, static_cast<std::uint8_t>(bytes.size() & 0xFF),
            static_cast<std::uint8_t>(bytes.size() >> 8)};
    // A raw IPv4 message carries its source and TTL in its own IP header, so these fields are
    // written for datagram entries only. The raw argument has to agree with the mode byte of the
    // head, or the fields shift against what is read.
    if (!raw) {
        if ((flags & kError) != 0)
            Add(b, {type, code, 192, 0, 2, 1});
        Add(b, {10, 0, 0, 7, 64});
    }
    return Append(b, bytes);
}

// A raw ICMP error from 192.0.2.9 quoting a request of the given type,
// identifier and sequence number to 192.0.2.1.
Bytes RawError(std::uint8_t type, std::uint8_t quotedType, std::uint16_t id,
               std::uint16_t sequence) {
    // 20 bytes of outer IP header and 8 of ICMP header, all zero until set. The bytes not set
    // below count too: d[13] stays 0 as part of 192.0.2.9.
    Bytes d(28, 0);
    // Version 4 and a header of 5 words, which is 20 bytes, so the ICMP type belongs at d[20].
    d[0] = 0x45;
    d[8] = 250;
    d[9] = 1;
    d[12] = 192;
    d[14] = 2;
    d[15] = 9;
    d[20] = type;
    // The quoted request is a whole 72-byte datagram: 20 bytes of IP header and 52 of ICMP. In the
    // finished message it starts at byte 28, the offset that DecodeSeeds uses to alter it.
    Bytes q = MakeDatagram(quotedType, sequence, 1000, 128, {10, 0, 0, 7}, 20, 72);
    // Bytes 16 to 19 of an IPv4 header are the destination. It is the quoted destination that
    // tells whose request the error is about, as the error itself comes from another address.
    q[16] = 192;
    q[17] = 0;
    q[18] = 2;
    q[19] = 1;
    q[9] = 1;
    // The identifier sits 4 bytes into the ICMP header, so at 20 + 4, and goes low byte first:
    // 0x0ABC becomes BC 0A.
    q[24] = static_cast<std::uint8_t>(id & 0xFF);
    q[25] = static_cast<std::uint8_t>(id >> 8);
    return Append(d, q);
}

Bytes Echo(std::uint8_t type, std::uint16_t id, std::uint16_t sequence, std::uint32_t stamp,
           int header = 20, int total = 72) {
    Bytes d = MakeDatagram(type, sequence, stamp, 64, {10, 0, 0, 7}, header, total);
    // The identifier ends at header + 6, so a shorter datagram is left alone rather than written
    // past its end. A total of 27 with a 20-byte header still gets it, in bytes 24 and 25.
    if (total >= header + 6) {
        d[static_cast<std::size_t>(header + 4)] = static_cast<std::uint8_t>(id & 0xFF);
        d[static_cast<std::size_t>(header + 5)] = static_cast<std::uint8_t>(id >> 8);
    }
    return d;
}

// Each group of seeds has a small builder that fixes the mode byte: 0 for raw, 1 for datagram, 4
// and 5 for the same two over IPv6, 3 for the direct cases. An entry must be laid out for the mode
// of the builder it is given to.
void DecodeSeeds() {
    const std::string dir = "decode";
    const std::uint16_t id = 0x0ABC; // the seeds' process id
    // The entries follow the head one after another with no count before them, so an empty list
    // leaves just the 13-byte head.
    const auto raw = [&](const std::string& name, std::initializer_list<Bytes> entries,
                         std::uint32_t request = 1000, std::uint32_t answer = 1015) {
        Bytes b = DecodeHead(0, request, answer);
        for (const auto& e : entries)
            b = Append(b, e);
        Write(dir, name, b);
    };
    raw("raw-timeout-nothing-read", {});
    raw("raw-empty-read", {Entry(kEmpty, 0, {})});
    raw("raw-echo-reply-ours", {Entry(0, 0, Echo(0, id, 1, 1000))});
    // A raw socket on the same host can also see the outgoing request, hence type 8 ahead of the
    // type 0 reply with the same identifier and sequence number.
    raw("raw-own-request-then-reply",
        {Entry(0, 0, Echo(8, id, 1, 1000)), Entry(0, 0, Echo(0, id, 1, 1000))});
    // Three near misses come first: a foreign identifier, our identifier with sequence number 0,
    // and an error quoting a foreign identifier. Each entry moves the clock by 10 x 8 = 80 ms.
    raw("raw-others-then-ours",
        {Entry(0, 10, Echo(0, 0x1234, 1, 1000)), Entry(0, 10, Echo(0, id, 0, 1000)),
         Entry(0, 10, RawError(3, 8, 0x1234, 1)), Entry(kOurs, 10, Echo(0, 0, 0, 1000))});
    // Each foreign reply moves the clock by 100 x 8 = 800 ms, so 1600 ms have gone by when the
    // matching reply comes.
    raw("raw-others-past-the-time-out",
        {Entry(0, 100, Echo(0, 0x1234, 1, 1000)), Entry(0, 100, Echo(0, 0x1234, 1, 1000)),
         Entry(0, 0, Echo(0, id, 1, 1000))});
    raw("raw-unreachable-quoting-ours", {Entry(0, 0, RawError(3, 8, id, 1))});
    raw("raw-ttl-exceeded-quoting-ours", {Entry(0, 0, RawError(11, 8, id, 1))});
    raw("raw-parameter-problem-quoting-ours", {Entry(0, 0, RawError(12, 8, id, 1))});
    // The quoted type is 0, an echo reply, where the seeds above quote an echo request, type 8.
    raw("raw-unreachable-quoting-a-reply", {Entry(0, 0, RawError(3, 0, id, 1))});
    Bytes quotingUdp = RawError(3, 8, id, 1);
    // Byte 9 of the quoted IP header, behind the 28 bytes in front of it, is the protocol; 17 is
    // UDP. Identifier and sequence number still match.
    quotingUdp[28 + 9] = 17;
    raw("raw-unreachable-quoting-udp", {Entry(0, 0, quotingUdp)});
    Bytes quotingOther = RawError(3, 8, id, 1);
    quotingOther[28 + 19] = 7;
    raw("raw-unreachable-quoting-another-host", {Entry(0, 0, quotingOther)});
    for (int type : {4, 5, 13, 255})
        raw("raw-type" + std::to_string(type) + "-ours",
            {Entry(kOurs, 0, Echo(static_cast<std::uint8_t>(type), id, 1, 1000))});
    // This and the next two step over the limits behind a 20-byte header: 27 leaves 7 bytes, one
    // short of an ICMP header; 28 leaves the header without a stamp; 32 leaves header and stamp,
    // 12 bytes.
    raw("raw-ihl5-27-bytes-nobodys", {Entry(0, 0, Echo(0, id, 1, 1000, 20, 27))});
    raw("raw-ihl5-28-bytes-ours-too-short", {Entry(0, 0, Echo(0, id, 1, 1000, 20, 28))});
    raw("raw-ihl5-32-bytes-least", {Entry(0, 0, Echo(0, id, 1, 1000, 20, 32))});
    // 60 bytes is the longest header the 4-bit length can give (15 words), so 68 leaves only the
    // 8-byte ICMP header, and 112 leaves 52 bytes.
    raw("raw-ihl15-68-bytes-too-short", {Entry(0, 0, Echo(0, id, 1, 1000, 60, 68))});
    raw("raw-ihl15-echo-reply-112", {Entry(0, 0, Echo(0, id, 1, 1000, 60, 112))});
    // A header length of 0 puts the ICMP header at byte 0. Read that way, bytes 4 and 5 are the
    // identifier 0x0ABC and bytes 6 and 7 the sequence number 1.
    raw("raw-ihl0-8-bytes", {Entry(0, 0, Bytes{0x40, 0, 0, 0, 0xBC, 0x0A, 1, 0})});
    raw("raw-version-bits-ignored", {Entry(0, 0, Echo(0, id, 1, 1000, 24, 76))});
    raw("raw-1100-bytes-cut-to-buffer", {Entry(0, 0, Echo(0, id, 1, 1000, 20, 1100))});
    // The stamp 5000 is later than the answer tick 1015, so the difference is negative, or huge
    // when taken as unsigned.
    raw("raw-forged-stamp-in-future", {Entry(0, 0, Echo(0, id, 1, 5000))});
    // 1015 minus this stamp is 0x80000000 modulo 2^32, exactly half the tick range, where a signed
    // 32-bit difference is at its lowest value.
    raw("raw-forged-stamp-half-range", {Entry(0, 0, Echo(0, id, 1, 0x80000000u + 1015))});
    // The tick counter passes zero between request and answer: 0x10 - 0xFFFFFFF0 is 0x20 in
    // unsigned 32-bit arithmetic, so 32 ms.
    raw("raw-tick-wraps-between", {Entry(0, 0, Echo(0, id, 1, 0xFFFFFFF0u))}, 0xFFFFFFF0u, 0x10);

    // The datagram socket: messages without IP header, queued errors quoting
    // the start of the request; the system's own identifier on both.
    const auto dgram = [&](const std::string& name, std::initializer_list<Bytes> entries) {
        Bytes b = DecodeHead(1);
        for (const auto& e : entries)
            b = Append(b, e);
        Write(dir, name, b);
    };
    const Bytes late = Message(0, 0, 1000, 52);
    const Bytes ours = Message(0, 1, 1000, 52);
    const Bytes request = Message(8, 1, 1000, 8);
    dgram("dgram-echo-reply", {Entry(0, 0, ours, false)});
    dgram("dgram-late-then-ours", {Entry(0, 5, late, false), Entry(0, 0, ours, false)});
    dgram("dgram-echo-reply-no-ttl", {Entry(kNoTtl, 0, ours, false)});
    dgram("dgram-11-bytes-too-short", {Entry(0, 0, Message(0, 1, 1000, 11), false)});
    dgram("dgram-7-bytes-nobodys", {Entry(0, 0, Message(0, 1, 1000, 7), false)});
    dgram("dgram-1100-bytes-cut", {Entry(0, 0, Message(0, 1, 1000, 1100), false)});
    dgram("dgram-error-unreachable", {Entry(kError, 0, request, false, 3, 1)});
    dgram("dgram-error-ttl-exceeded", {Entry(kError, 0, request, false, 11, 0)});
    dgram("dgram-error-parameter-problem", {Entry(kError, 0, request, false, 12, 0)});
    // The queued error quotes sequence number 0, while the reply after it has 1.
    dgram("dgram-error-about-the-request-before",
          {Entry(kError, 0, Message(8, 0, 1000, 8), false, 3, 1), Entry(0, 0, ours, false)});
    dgram("dgram-systems-own-then-message",
          {Entry(kError | kSystemsOwn, 0, request, false, 3, 1), Entry(0, 0, ours, false)});
    dgram("dgram-only-systems-own", {Entry(kError | kSystemsOwn, 0, request, false, 3, 1)});
    dgram("dgram-error-quoting-1100", {Entry(kError, 0, Message(8, 1, 1000, 1100), false, 3, 4)});

    // IPv6 (mode bit 0x04): messages without header on both kinds of socket.
    // Each message: flags, clock step, length, then the error's type, code
    // and 16-byte destination (datagram errors), the 16-byte source and the
    // hop limit, then the bytes.
    const Bytes peer6 = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    const Bytes router6 = {0x20, 0x01, 0x0d, 0xb8, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    // Differs from Entry in two ways: the clock step is fixed at 0, and source and hop limit are
    // written for raw entries too, because an IPv6 raw socket delivers no IP header to take them
    // from.
    const auto entry6 = [&](std::uint8_t flags, const Bytes& bytes, bool datagram = false,
                            std::uint8_t type = 0, std::uint8_t code = 0) {
        Bytes b{flags, 0, static_cast<std::uint8_t>(bytes.size() & 0xFF),
                static_cast<std::uint8_t>(bytes.size() >> 8)};
        if (datagram && (flags & kError) != 0) {
            Add(b, {type, code});
            b = Append(b, peer6);
        }
        // The source depends on the flag, not on the message: raw errors made by error6 are passed
        // without kError and so come from peer6.
        b = Append(b, (flags & kError) != 0 ? router6 : peer6);
        b.push_back(61);
        return Append(b, bytes);
    };
    const auto echo6 = [&](std::uint8_t type, std::uint16_t sequence, std::uint16_t ident,
                           int length = 52) {
        Bytes m = Message(0, sequence, 1000, length);
        m[0] = type;
        if (length >= 6) {
            m[4] = static_cast<std::uint8_t>(ident & 0xFF);
            m[5] = static_cast<std::uint8_t>(ident >> 8);
        }
        return m;
    };
    // An ICMPv6 error quoting a request to the peer: its 8 bytes, the quoted
    // IPv6 header, the request.
    const auto error6 = [&](std::uint8_t type, std::uint16_t ident, std::uint16_t sequence) {
        // Parentheses, as braces would make a vector of the two values 48 and 0. The quoted IPv6
        // header starts at byte 8, the quoted request at byte 48.
        Bytes m(8 + 40, 0);
        m[0] = type;
        m[8] = 0x60;
        // Byte 6 of the IPv6 header is the next header, 58 for ICMPv6; the seed that quotes UDP
        // overwrites this byte.
        m[8 + 6] = 58;
        // Here 128 is the hop limit. The 128 passed to echo6 below is the type of an echo request.
        m[8 + 7] = 128;
        std::copy(peer6.begin(), peer6.end(), m.begin() + 8 + 24);
        return Append(m, echo6(128, sequence, ident));
    };
    const auto v6 = [&](const std::string& name, std::uint8_t mode,
                        std::initializer_list<Bytes> entries) {
        Bytes b = DecodeHead(static_cast<std::uint8_t>(mode | 0x04));
        for (const auto& e : entries)
            b = Append(b, e);
        Write(dir, name, b);
    };
    v6("v6-raw-echo-reply", 0, {entry6(0, echo6(129, 1, id))});
    v6("v6-raw-own-request-then-reply", 0,
       {entry6(0, echo6(128, 1, id)), entry6(0, echo6(129, 1, id))});
    v6("v6-raw-others-then-ours", 0,
       {entry6(0, echo6(129, 1, 0x1234)), entry6(0, echo6(129, 0, id)),
        entry6(0, error6(1, 0x1234, 1)), entry6(kOurs, echo6(129, 0, 0))});
    v6("v6-raw-unreachable", 0, {entry6(0, error6(1, id, 1))});
    v6("v6-raw-time-exceeded", 0, {entry6(0, error6(3, id, 1))});
    v6("v6-raw-packet-too-big", 0, {entry6(0, error6(2, id, 1))});
    v6("v6-raw-parameter-problem", 0, {entry6(0, error6(4, id, 1))});
    v6("v6-raw-11-bytes-too-short", 0, {entry6(0, echo6(129, 1, id, 11))});
    Bytes quotingUdp6 = error6(1, id, 1);
    quotingUdp6[8 + 6] = 17;
    v6("v6-raw-unreachable-quoting-udp", 0, {entry6(0, quotingUdp6)});
    Bytes quotingOther6 = error6(1, id, 1);
    quotingOther6[8 + 39] = 7;
    v6("v6-raw-unreachable-quoting-another-host", 0, {entry6(0, quotingOther6)});
    v6("v6-raw-neighbour-solicitation", 0, {entry6(kOurs, echo6(135, 1, id))});
    // On a datagram socket the system sets the identifier, so these seeds use 0x4321, which
    // differs from the process id in the head.
    v6("v6-dgram-echo-reply-systems-id", 1, {entry6(0, echo6(129, 1, 0x4321), true)});
    v6("v6-dgram-late-then-ours", 1,
       {entry6(0, echo6(129, 0, 0x4321), true), entry6(0, echo6(129, 1, 0x4321), true)});
    v6("v6-dgram-error-unreachable", 1, {entry6(kError, echo6(128, 1, 0x4321, 8), true, 1, 3)});
    v6("v6-dgram-error-packet-too-big", 1, {entry6(kError, echo6(128, 1, 0x4321, 52), true, 2, 0)});

    // Straight into a buffer of the given length.
    const auto direct = [&](const std::string& name, bool isError, std::uint16_t length,
                            std::size_t bytes) {
        Bytes b = DecodeHead(3);
        b.push_back(static_cast<std::uint8_t>((length - 1) & 0xFF));
        b.push_back(static_cast<std::uint8_t>((length - 1) >> 8));
        Write(dir, name,
              Append(b, Entry(isError ? kError : 0, 0,
                              Message(isError ? 8 : 0, 1, 1000, static_cast<int>(bytes)), false, 3,
                              1)));
    };
    for (int length : {1, 20, 21, 28, 84, 1024})
        direct("direct-message-into-" + std::to_string(length), false,
               static_cast<std::uint16_t>(length), 100);
    for (int length : {1, 47, 48, 60})
        direct("direct-error-into-" + std::to_string(length), true,
               static_cast<std::uint16_t>(length), 28);
}

void HostSeeds() {
    // Nine bytes come before the text: the flags, answer and four fixed bytes. The text has
    // neither length nor terminator and runs to the end of the file. With fails set, answer holds
    // an error code instead of an address; the default 0x0100000A is stored as 0A 00 00 01, which
    // is 10.0.0.1.
    const auto text = [&](const std::string& name, const std::string& t, bool fails = false,
                          std::uint32_t answer = 0x0100000A, bool hasV6 = false) {
        Bytes b{static_cast<std::uint8_t>((fails ? 1 : 0) | (hasV6 ? 2 : 0))};
        Put32(b, answer);
        Add(b, {10, 200, 0, 255});
        Write("host_text", name, Append(b, Bytes(t.begin(), t.end())));
    };
    text("quad-plain", "10.0.0.1");
    text("quad-leading-spaces", "  10.  0. 0.1");
    text("quad-hex-0x", "0x7f.0.0.1");
    text("quad-hex-dollar-X", "$7F.X0.x00.0XFF");
    text("quad-minus-zero", "-0.0.0.0");
    text("quad-plus-sign", "+1.2.3.4");
    text("quad-leading-zeros-not-octal", "010.0000.0.1");
    text("quad-255s", "255.255.255.255");
    text("not-quad-three-fields", "1.2.3");
    text("not-quad-field-256", "256.1.1.1");
    text("not-quad-five-fields", "1.2.3.4.5");
    text("not-quad-empty-field", "10..0.1");
    text("not-quad-trailing-blank", "1.2.3.4 ");
    text("not-quad-minus-one", "-1.2.3.4");
    text("not-quad-bare-0x", "0x.1.2.3");
    text("not-quad-hex-after-sign", "+0x1.2.3.4");
    text("not-quad-huge-field", "99999999999999999999999.1.1.1");
    text("localhost-upper", "LOCALHOST");
    text("localhost-lower", "localhost");
    text("localhost-mixed", "LocalHost");
    text("localhost-with-dot", "localhost.");
    text("name-found", "example.org");
    text("name-not-found-11001", "no.such.host", true, 11001);
    text("name-error-outside-table", "name", true, 0x80000000u);
    text("name-empty", "");
    // The explicit length keeps what follows the NUL: 8 characters, the NUL and an x make 10.
    // Without it the string would end at the NUL.
    text("name-with-nul", std::string("10.0.0.1\0x", 10));
    text("v6-loopback", "::1");
    text("v6-documentation", "2001:DB8:0:0:8:800:200C:417A");
    text("v6-mapped", "::ffff:192.0.2.1");
    text("v6-compatible", "::1.2.3.4");
    text("v6-zone-name", "fe80::1%eth0");
    text("v6-zone-unknown", "fe80::1%wlan9", true, 11001);
    text("v6-zone-number", "fe80::1%12");
    text("v6-zone-zero", "fe80::1%0", true, 11001);
    text("v6-not-three-groups", "1:2:3", true, 11001);
    text("v6-not-two-gaps", "1::2::3", true, 11001);
    // 11001, 11004 and 11002 are the Winsock codes for host not found, no data and try again.
    // These four seeds vary the code and the second flag bit.
    text("name-v6-only", "v6.example", true, 11001, true);
    text("name-v6-only-no-data", "v6.example", true, 11004, true);
    text("name-neither", "none.example", true, 11001, false);
    text("name-try-again-has-v6", "v6.example", true, 11002, true);
    // From here on the texts are integers rather than host names, in the same folder and layout.
    // This one is the lowest 32-bit signed value, the next one above the highest.
    text("int-min-32", "-2147483648");
    text("int-above-32", "2147483648");
    text("int-spaces-and-plus", "   +12");
    text("int-hex-max", "$7FFFFFFF");
    text("int-hex-beyond", "0xFFFFFFFFFFFFFFFFFF");
    text("int-bare-dollar", "$");
}

void StatisticsSeeds() {
    // Flag, replies, losses, delay, the double for the float text, records.
    const auto run = [&](const std::string& name, bool underWay, std::uint32_t replies,
                         std::uint32_t losses, std::uint32_t delay, std::uint64_t bits,
                         const std::vector<std::array<std::int64_t, 4>>& records) {
        Bytes b{static_cast<std::uint8_t>(underWay ? 1 : 0)};
        Put32(b, replies);
        Put32(b, losses);
        Put32(b, delay);
        // The low half goes first, which together with Put32 makes the 8 bytes of the double
        // little-endian throughout.
        Put32(b, static_cast<std::uint32_t>(bits));
        Put32(b, static_cast<std::uint32_t>(bits >> 32));
        for (const auto& r : records) {
            Put32(b, static_cast<std::uint32_t>(r[0]));
            Put32(b, static_cast<std::uint32_t>(r[1]));
            b.push_back(static_cast<std::uint8_t>(r[2]));
            b.push_back(static_cast<std::uint8_t>(r[3]));
        }
        Write("statistics", name, b);
    };
    const std::uint64_t oneThird = 0x3FD5555555555555; // 1/3
    run("first-is-timeout", false, 0, 0, 0, 0, {{0, 0, 2, 0}});
    run("reply-0ms", false, 0, 0, 0, oneThird, {{72, 0, 0, 128}});
    run("replies-10-and-15", false, 0, 0, 0, 0, {{72, 10, 0, 64}, {72, 15, 0, 64}});
    run("reply-delay-minus-1-is-lost", false, 0, 0, 0, 0, {{72, -1, 0, 64}});
    run("outcome-5-and-255", false, 0, 0, 0, 0, {{72, 3, 5, 64}, {0, 3, 255, 0}});
    run("unreachable-counted-as-replied", false, 0, 0, 0, 0, {{56, 7, 3, 250}, {56, 9, 4, 250}});
    run("min-exactly-32767", false, 0, 0, 0, 0, {{72, 32767, 0, 64}});
    run("every-delay-above-32767", false, 0, 0, 0, 0, {{72, 40000, 0, 64}, {72, 50000, 0, 64}});
    // The two delays add up to 4294967294, too much for a signed 32-bit sum.
    run("delay-int32-max", false, 0, 0, 0, 0, {{72, 0x7FFFFFFF, 0, 64}, {72, 0x7FFFFFFF, 0, 64}});
    // Written as a subtraction because the literal 0x80000000 is unsigned, and negating it would
    // not give a negative number.
    run("delay-int32-min", false, 0, 0, 0, 0, {{72, -0x7FFFFFFF - 1, 0, 64}});
    run("bytes-negative", false, 0, 0, 0, 0, {{-1, 5, 0, 64}});
    // The totals stop one short and the record, a loss, completes them: 43 + 56 = 99 before it, 57
    // lost of 100 after. The next three work the same way, down to 1 of 10000.
    run("57-of-100", true, 43, 56, 5, 0, {{0, 0, 2, 0}});
    run("69-of-100", true, 31, 68, 5, 0, {{0, 0, 2, 0}});
    run("3-of-1000", true, 997, 2, 1, 0, {{0, 0, 2, 0}});
    run("1-of-10000", true, 9999, 0, 1, 0, {{0, 0, 2, 0}});
    // 0x7FFFFFFE replies and 1 loss make 0x7FFFFFFF sent, the highest signed 32-bit value, so the
    // first record already takes the count past it.
    run("sent-at-the-top", true, 0x7FFFFFFE, 1, 20, 0, {{72, 20, 0, 64}, {0, 0, 2, 0}});
    run("replies-at-the-top", true, 0x7FFFFFFF, 0, 0x7FFFFFFF, 0, {{72, 0x7FFFFFFF, 0, 64}});
    // The last five have no records and exercise the double alone, given by its bits: a quiet NaN,
    // minus infinity, the smallest denormal, the largest finite value and minus zero.
    run("float-nan", false, 0, 0, 0, 0x7FF8000000000000, {});
    run("float-infinity", false, 0, 0, 0, 0xFFF0000000000000, {});
    run("float-denormal", false, 0, 0, 0, 1, {});
    run("float-largest", false, 0, 0, 0, 0x7FEFFFFFFFFFFFFF, {});
    run("float-minus-zero", false, 0, 0, 0, 0x8000000000000000, {});
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    // Has to come before the seed functions, which reach it through Write.
    root = argv[1];
    DecodeSeeds();
    HostSeeds();
    StatisticsSeeds();
    // Reached only when no Write has ended the program with 1; a wrong argument count gives 2.
    return 0;
}
