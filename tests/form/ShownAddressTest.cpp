// The address label's text in the room its row leaves it, over a measure
// whose characters differ in width, so that only measuring (not counting
// characters) finds what fits.

#include "ShownAddress.h"

#include <gtest/gtest.h>

#include <string>

namespace vandrel::testing {
namespace {

constexpr std::string_view kEllipsis = "\u2026";

// Hex digits and letters 2 pixels, ':' and '.' 1, the ellipsis 3.
int FakeWidth(const std::string& text) {
    int width = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, kEllipsis.size(), kEllipsis) == 0) {
            width += 3;
            i += kEllipsis.size() - 1;
        } else {
            width += text[i] == ':' || text[i] == '.' ? 1 : 2;
        }
    }
    return width;
}

TEST(ShownAddress, ShortenedAtGroupBoundariesToTheRoom) {
    // 2a00:1450:4001:812::200e is 43 pixels wide.
    const std::string google = "2a00:1450:4001:812::200e";
    const std::string zoned = "fe80::1234:5678:9abc:def0%eth12"; // 57
    const std::string mapped = "::ffff:192.168.100.200";         // 38
    struct Row {
        std::string address;
        int room;
        std::string shown; // empty: the address as it is, with no tooltip
    };
    const Row rows[] = {
        // Fits as it is, to the pixel.
        {google, 43, ""},
        {"::1", 4, ""},
        // One pixel short: as many groups as fit, a leading one first.
        {google, 42, "2a00:1450:\u2026:812::200e"},
        {google, 30, "2a00:1450:\u2026:200e"},
        // The next leading group does not fit, the next trailing one does.
        {google, 29, "2a00:\u2026:812::200e"},
        // A zone goes with the last group, a dotted quad is one group.
        {zoned, 43, "fe80::1234:\u2026:def0%eth12"},
        {zoned, 33, "fe80:\u2026:def0%eth12"},
        {zoned, 32, "fe80::1234:5678:\u2026"},
        {mapped, 37, "::ffff:\u2026"},
        // The narrowest rooms: one group, then the ellipsis alone, which
        // stands even where it does not fit.
        {google, 12, "2a00:\u2026"},
        {google, 11, "\u2026"},
        {google, 0, "\u2026"},
        {"::1", 3, "\u2026"},
        // Without a colon, nothing is touched however narrow the room.
        {"255.255.255.255", 1, ""},
        {"0.0.0.0", 0, ""},
        {"0", 0, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.address + " in " + std::to_string(r.room));
        const TShownAddress shown = ShowAddress(r.address, r.room, FakeWidth, kEllipsis);
        if (r.shown.empty()) {
            EXPECT_EQ(r.address, shown.Text);
            EXPECT_EQ("", shown.ToolTip);
        } else {
            EXPECT_EQ(r.shown, shown.Text);
            EXPECT_EQ(r.address, shown.ToolTip);
        }
    }
}

// Every room from none to the whole width: the text fits (or is the
// ellipsis alone), and reads as a run of leading groups, the given
// ellipsis, and a run of trailing groups, each cut at a colon.
TEST(ShownAddress, EveryRoomGetsWholeGroupsThatFit) {
    for (const std::string address :
         {"2001:db8:1234:5678:9abc:def0:1234:5678", "2001:db8::8a2e:370:7334%12"}) {
        for (std::string_view ellipsis : {kEllipsis, std::string_view("...")}) {
            for (int room = 0; room <= FakeWidth(address); ++room) {
                SCOPED_TRACE(address + " in " + std::to_string(room));
                const std::string shown = ShowAddress(address, room, FakeWidth, ellipsis).Text;
                if (shown == address)
                    continue;
                EXPECT_TRUE(FakeWidth(shown) <= room || shown == ellipsis) << shown;
                const std::size_t at = shown.find(ellipsis);
                ASSERT_NE(std::string::npos, at) << shown;
                const std::string lead = shown.substr(0, at);
                const std::string trail = shown.substr(at + ellipsis.size());
                EXPECT_EQ(0u, address.rfind(lead, 0)) << shown;
                EXPECT_TRUE(lead.empty() || lead.back() == ':') << shown;
                EXPECT_TRUE(trail.empty() ||
                            (trail.front() == ':' && trail[1] != ':' && address.ends_with(trail)))
                    << shown;
                EXPECT_LT(lead.size() + trail.size(), address.size()) << shown;
            }
        }
    }
}

TEST(ShownAddress, RoomReachesTheNextControlOnTheRow) {
    struct Row {
        TControl label;
        int dpi, room;
    };
    const Row rows[] = {
        {TControl::lbAddress, 96, 224 - 120}, // to "Packet Loss Ratio"
        {TControl::lbAddress, 120, 280 - 150}, {TControl::lbAddress, 144, 336 - 180},
        {TControl::Label8, 96, 120 - 8},    // to the address value
        {TControl::lbPLoss, 96, 428 - 360}, // to the window's edge
    };
    for (const Row& r : rows)
        EXPECT_EQ(r.room, RoomOf(r.label, r.dpi)) << DesignOf(r.label).Name << " at " << r.dpi;
}

} // namespace
} // namespace vandrel::testing
