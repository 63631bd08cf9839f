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

std::string root;

void Write(const std::string& dir, const std::string& name, const Bytes& bytes) {
    const std::string path = root + "/" + dir + "/" + name;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

void Put32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void Add(Bytes& b, std::initializer_list<int> values) {
    for (int v : values)
        b.push_back(static_cast<std::uint8_t>(v));
}

Bytes Append(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Mode byte, tick at the request, tick at the answer, process id.
Bytes DecodeHead(std::uint8_t mode, std::uint32_t requestTick = 1000,
                 std::uint32_t answerTick = 1015, std::uint32_t pid = 0x0ABC) {
    Bytes b{mode};
    Put32(b, requestTick);
    Put32(b, answerTick);
    Put32(b, pid);
    return b;
}

// An ICMP message without IP header: type, code, checksum, id, sequence, stamp.
Bytes Message(std::uint8_t type, std::uint16_t sequence, std::uint32_t stamp, int length) {
    auto d = MakeDatagram(type, sequence, stamp, 64, {127, 0, 0, 1}, 20, 20 + length);
    return Bytes(d.begin() + 20, d.end());
}

void DecodeSeeds() {
    const std::string dir = "decode";
    const auto raw = [&](const std::string& name, const Bytes& datagram,
                         std::uint32_t request = 1000, std::uint32_t answer = 1015) {
        Write(dir, name, Append(DecodeHead(0, request, answer), datagram));
    };
    raw("raw-timeout-nothing-read", {});
    raw("raw-ihl5-echo-reply-72", MakeDatagram(0, 1, 1000, 64, {10, 0, 0, 7}));
    raw("raw-ihl5-echo-request-type8", MakeDatagram(8, 1, 1000, 128));
    raw("raw-ihl5-unreachable-type3", MakeDatagram(3, 0, 0x45000034, 250, {192, 0, 2, 9}, 20, 56));
    raw("raw-ihl5-ttl-exceeded-type11",
        MakeDatagram(11, 0, 0x45000034, 250, {192, 0, 2, 9}, 20, 56));
    for (int type : {4, 5, 12, 13, 255})
        raw("raw-ihl5-non-echo-type" + std::to_string(type),
            MakeDatagram(static_cast<std::uint8_t>(type), 1, 1000));
    raw("raw-ihl5-27-bytes-too-short", MakeDatagram(0, 1, 1000, 64, {10, 0, 0, 7}, 20, 27));
    raw("raw-ihl5-28-bytes-least", MakeDatagram(0, 1, 1000, 64, {10, 0, 0, 7}, 20, 28));
    raw("raw-ihl15-67-bytes-too-short", MakeDatagram(0, 1, 1000, 64, {10, 0, 0, 7}, 60, 67));
    raw("raw-ihl15-68-bytes-least", MakeDatagram(0, 1, 1000, 64, {10, 0, 0, 7}, 60, 68));
    raw("raw-ihl15-echo-reply-112", MakeDatagram(0, 1, 1000, 64, {10, 0, 0, 7}, 60, 112));
    raw("raw-ihl0-8-bytes", Bytes{0x40, 0, 0, 0, 0, 0, 0, 0});
    raw("raw-ihl0-7-bytes", Bytes{0x40, 0, 0, 0, 0, 0, 0});
    raw("raw-one-byte", Bytes{0x45});
    raw("raw-version-bits-ignored", MakeDatagram(0, 1, 1000, 64, {10, 0, 0, 7}, 24, 76));
    raw("raw-1024-bytes-full-buffer", MakeDatagram(0, 1, 1000, 64, {10, 0, 0, 7}, 20, 1024));
    raw("raw-1100-bytes-cut-to-buffer", MakeDatagram(0, 1, 1000, 64, {10, 0, 0, 7}, 20, 1100));
    raw("raw-other-identifier-and-sequence",
        MakeDatagram(0, 0xBEEF, 1000, 1, {255, 255, 255, 255}));
    raw("raw-forged-stamp-in-future", MakeDatagram(0, 1, 5000), 1000, 1015);
    raw("raw-forged-stamp-half-range", MakeDatagram(0, 1, 0x80000000u + 1015), 1000, 1015);
    raw("raw-forged-stamp-zero", MakeDatagram(0, 1, 0), 1000, 0xFFFFFFFF);
    raw("raw-tick-wraps-between", MakeDatagram(0, 1, 0xFFFFFFF0u), 0xFFFFFFF0u, 0x10);

    const auto message = [&](const std::string& name, std::uint8_t mode, std::uint8_t ttl,
                             const Bytes& m) {
        Bytes b = DecodeHead(mode);
        Add(b, {10, 0, 0, 7});
        b.push_back(ttl);
        Write(dir, name, Append(b, m));
    };
    message("dgram-echo-reply-60", 1, 64, Message(0, 1, 1000, 52));
    message("dgram-echo-reply-no-ttl", 1 | 4, 0, Message(0, 1, 1000, 52));
    message("dgram-8-bytes-least", 1, 64, Message(0, 1, 1000, 8));
    message("dgram-7-bytes-too-short", 1, 64, Message(0, 1, 1000, 7));
    message("dgram-empty-message", 1, 64, {});
    message("dgram-non-echo-type13", 1, 64, Message(13, 1, 1000, 20));
    message("dgram-1004-bytes-full", 1, 64, Message(0, 1, 1000, 1004));
    message("dgram-1100-bytes-cut", 1, 64, Message(0, 1, 1000, 1100));

    // Type, code, offender, destination, TTL, then the quoted bytes.
    const auto error = [&](const std::string& name, std::uint8_t mode, std::uint8_t type,
                           std::uint8_t code, std::size_t quoted) {
        Bytes b = DecodeHead(mode);
        b.push_back(type);
        b.push_back(code);
        Add(b, {192, 0, 2, 9, 10, 0, 0, 7});
        b.push_back(250);
        Bytes q = Message(8, 1, 1000, static_cast<int>(quoted));
        Write(dir, name, Append(b, q));
    };
    error("dgram-error-unreachable", 2, 3, 1, 8);
    error("dgram-error-ttl-exceeded", 2, 11, 0, 8);
    error("dgram-error-parameter-problem-type12", 2, 12, 0, 8);
    error("dgram-error-type0-forged", 2, 0, 0, 8);
    error("dgram-error-no-ttl", 2 | 4, 3, 3, 8);
    error("dgram-error-after-two-system-errors", 2 | 0x20, 3, 1, 8);
    error("dgram-only-system-errors", 2 | 8 | 0x10, 3, 1, 8);
    error("dgram-system-error-then-message", 2 | 8 | 0x10 | 0x40, 0, 0, 52);
    error("dgram-error-quoting-1024", 2, 3, 4, 1024);
    error("dgram-error-quoting-1100", 2, 3, 4, 1100);

    // Straight into a buffer of the given length.
    const auto direct = [&](const std::string& name, std::uint8_t mode, std::uint16_t length,
                            std::size_t bytes) {
        Bytes b = DecodeHead(mode);
        b.push_back(static_cast<std::uint8_t>((length - 1) & 0xFF));
        b.push_back(static_cast<std::uint8_t>((length - 1) >> 8));
        const bool isError = (mode & 0x80) != 0;
        if (isError) {
            b.push_back(3);
            b.push_back(1);
        }
        Add(b, {192, 0, 2, 9});
        if (isError)
            Add(b, {10, 0, 0, 7});
        b.push_back(64);
        Write(dir, name, Append(b, Message(0, 1, 1000, static_cast<int>(bytes))));
    };
    for (int length : {1, 20, 21, 28, 84, 1024})
        direct("direct-message-into-" + std::to_string(length), 3,
               static_cast<std::uint16_t>(length), 100);
    for (int length : {1, 47, 48, 60})
        direct("direct-error-into-" + std::to_string(length), 3 | 0x80,
               static_cast<std::uint16_t>(length), 28);
}

void HostSeeds() {
    const auto text = [&](const std::string& name, const std::string& t, bool fails = false,
                          std::uint32_t answer = 0x0100000A) {
        Bytes b{static_cast<std::uint8_t>(fails ? 1 : 0)};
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
    text("name-with-nul", std::string("10.0.0.1\0x", 10));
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
    run("delay-int32-max", false, 0, 0, 0, 0, {{72, 0x7FFFFFFF, 0, 64}, {72, 0x7FFFFFFF, 0, 64}});
    run("delay-int32-min", false, 0, 0, 0, 0, {{72, -0x7FFFFFFF - 1, 0, 64}});
    run("bytes-negative", false, 0, 0, 0, 0, {{-1, 5, 0, 64}});
    run("57-of-100", true, 43, 56, 5, 0, {{0, 0, 2, 0}});
    run("69-of-100", true, 31, 68, 5, 0, {{0, 0, 2, 0}});
    run("3-of-1000", true, 997, 2, 1, 0, {{0, 0, 2, 0}});
    run("1-of-10000", true, 9999, 0, 1, 0, {{0, 0, 2, 0}});
    run("sent-at-the-top", true, 0x7FFFFFFE, 1, 20, 0, {{72, 20, 0, 64}, {0, 0, 2, 0}});
    run("replies-at-the-top", true, 0x7FFFFFFF, 0, 0x7FFFFFFF, 0, {{72, 0x7FFFFFFF, 0, 64}});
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
    root = argv[1];
    DecodeSeeds();
    HostSeeds();
    StatisticsSeeds();
    return 0;
}
