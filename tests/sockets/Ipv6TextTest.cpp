// IPv6 address texts: what reads as an address (and with which zone), and
// how an address is written back (RFC 5952).

#include "Ipv6Text.h"

#include <gtest/gtest.h>

#include <string>

using namespace vandrel;

namespace {

// Gives all sixteen bytes as eight groups of four lower-case digits, with no zero dropped and no
// "::". The parser's result can so be checked without IPv6ToText, whose shortening has its own
// test below.
std::string Hex(const TIdIPv6Bytes& b) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < b.size(); ++i) {
        // A colon goes before each even index but the first: 2, 4 and so on to 14, which makes
        // seven colons and 39 characters.
        if (i > 0 && i % 2 == 0)
            text += ':';
        text += kHex[b[i] >> 4];
        text += kHex[b[i] & 0xF];
    }
    return text;
}

} // namespace

TEST(IPv6Text, AddressesAndZonesThatRead) {
    const struct {
        const char* text;
        const char* bytes;
        const char* zone;
    } cases[] = {
        {"::1", "0000:0000:0000:0000:0000:0000:0000:0001", ""},
        {"::", "0000:0000:0000:0000:0000:0000:0000:0000", ""},
        {"2001:DB8::8:800:200C:417A", "2001:0db8:0000:0000:0008:0800:200c:417a", ""},
        {"2001:db8:0:0:1:0:0:1", "2001:0db8:0000:0000:0001:0000:0000:0001", ""},
        {"1:2:3:4:5:6:7:8", "0001:0002:0003:0004:0005:0006:0007:0008", ""},
        {"1:2:3:4:5:6:7::", "0001:0002:0003:0004:0005:0006:0007:0000", ""},
        {"::2:3:4:5:6:7:8", "0000:0002:0003:0004:0005:0006:0007:0008", ""},
        {"1::", "0001:0000:0000:0000:0000:0000:0000:0000", ""},
        {"0000:00:0::0001", "0000:0000:0000:0000:0000:0000:0000:0001", ""},
        {"::ffff:192.0.2.1", "0000:0000:0000:0000:0000:ffff:c000:0201", ""},
        {"::13.1.68.3", "0000:0000:0000:0000:0000:0000:0d01:4403", ""},
        {"1:2:3:4:5:6:1.2.3.4", "0001:0002:0003:0004:0005:0006:0102:0304", ""},
        {"fe80::1%eth0", "fe80:0000:0000:0000:0000:0000:0000:0001", "eth0"},
        {"fe80::1%12", "fe80:0000:0000:0000:0000:0000:0000:0001", "12"},
        {"ff02::1%vp-0.1", "ff02:0000:0000:0000:0000:0000:0000:0001", "vp-0.1"},
    };
    for (const auto& c : cases) {
        TIdIPv6Bytes bytes{};
        // Starts as a text no row expects. Were it empty, a parser that left the zone untouched
        // would still pass the rows without one.
        std::string_view zone = "unset";
        // A refused text ends the whole test here, since its bytes and zone would mean nothing;
        // the two checks below let the later rows run.
        ASSERT_TRUE(ParseIPv6Text(c.text, bytes, zone)) << c.text;
        EXPECT_EQ(Hex(bytes), c.bytes) << c.text;
        EXPECT_EQ(zone, c.zone) << c.text;
    }
}

// Texts that look like addresses but are not: they go to the name lookup.
TEST(IPv6Text, TextsThatOnlyLookLikeAddresses) {
    // The near misses pair with rows that read: seven groups and "::" make an address, eight and
    // "::" do not. A dotted tail counts as two groups, so seven groups before it make nine.
    for (const char* text : {"",
                             ":",
                             ":::",
                             "1",
                             "1:2",
                             "1:2:3:4:5:6:7",
                             "1:2:3:4:5:6:7:8:9",
                             "1:2:3:4:5:6:7:8::",
                             "::1:2:3:4:5:6:7:8",
                             "1::2::3",
                             ":1::",
                             "1::2:",
                             ":1:2:3:4:5:6:7:8",
                             "1:2:3:4:5:6:7:8:",
                             "12345::",
                             "::g",
                             "::1 ",
                             " ::1",
                             "::1%",
                             "::1%eth 0",
                             "::1%a%b",
                             "1.2.3.4",
                             "::1.2.3",
                             "::1.2.3.4.5",
                             "::1.2.3.256",
                             "::01.2.3.4",
                             "::1.2.3.4:5",
                             "1.2.3.4::",
                             "::ffff:1.2.3.4:1",
                             "1:2:3:4:5:6:7:1.2.3.4",
                             "localhost",
                             "fe80::1%\t",
                             "[::1]",
                             "0x1::"}) {
        TIdIPv6Bytes bytes{};
        std::string_view zone;
        // The brackets make the empty text and the outer spaces visible in a failure message. What
        // a refused text leaves in bytes and zone is not checked.
        EXPECT_FALSE(ParseIPv6Text(text, bytes, zone)) << "[" << text << "]";
    }
}

// In the longest-run row the input expands to 2001:db8:0:1:0:0:0:1. The lone zero stays and the
// run of three becomes "::", giving 2001:db8:0:1::1.
TEST(IPv6Text, WrittenAsRfc5952Recommends) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"2001:0DB8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},
        {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},    // the first of equal runs
        {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"}, // one zero group stays
        {"2001:db8::1:0:0:0:1", "2001:db8:0:1::1"},       // the longest run
        {"::", "::"},
        {"::1", "::1"},
        {"1::", "1::"},
        {"1:2:3:4:5:6:0:0", "1:2:3:4:5:6::"},
        {"fe80::abcd:ef01", "fe80::abcd:ef01"},
        {"::ffff:192.0.2.1", "::ffff:192.0.2.1"},
        {"::ffff:0:0", "::ffff:0.0.0.0"},
        {"::1.2.3.4", "::102:304"}, // compatible, not mapped: hexadecimal
        {"2a00:1450:4001:0828:0000:0000:0000:200e", "2a00:1450:4001:828::200e"},
        {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
    };
    for (const auto& c : cases) {
        TIdIPv6Bytes bytes{};
        std::string_view zone;
        ASSERT_TRUE(ParseIPv6Text(c.in, bytes, zone)) << c.in;
        EXPECT_EQ(IPv6ToText(bytes.data()), c.out) << c.in;
        // What is written reads back as the same address.
        TIdIPv6Bytes again{};
        // The text parsed here is a temporary that ends with this statement, and zone is only a
        // view, so it must not be read afterwards.
        ASSERT_TRUE(ParseIPv6Text(IPv6ToText(bytes.data()), again, zone)) << c.out;
        EXPECT_EQ(again, bytes) << c.out;
    }
}
