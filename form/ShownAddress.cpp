#include "ShownAddress.h"

#include <vector>

namespace vandrel {

namespace {

struct TGroup {
    std::size_t Begin, End; // [Begin, End) in the address
};

// The groups of an address text: the runs between its colons (a zone, which
// has no colon, is part of the last). Empty runs, either side of "::", are
// no groups of their own.
std::vector<TGroup> GroupsOf(std::string_view address) {
    const std::size_t end = address.size();
    std::vector<TGroup> groups;
    std::size_t begin = 0;
    for (std::size_t i = 0; i <= end; ++i) {
        if (i < end && address[i] != ':')
            continue;
        if (i > begin)
            groups.push_back({begin, i});
        begin = i + 1;
    }
    return groups;
}

} // namespace

TShownAddress ShowAddress(std::string_view address, int room, const TTextWidth& width,
                          std::string_view ellipsis) {
    const std::string whole(address);
    if (address.find(':') == std::string_view::npos || width(whole) <= room)
        return {whole, {}};

    const std::vector<TGroup> groups = GroupsOf(address);
    const std::size_t count = groups.size();
    // lead groups with the colon after the last of them, the ellipsis, and
    // trail groups with the colon before the first of them (and the zone).
    auto shortened = [&](std::size_t lead, std::size_t trail) {
        std::string text;
        if (lead > 0)
            text.append(address.substr(0, groups[lead - 1].End + 1));
        text.append(ellipsis);
        if (trail > 0)
            text.append(address.substr(groups[count - trail].Begin - 1));
        return text;
    };

    std::size_t lead = 0, trail = 0;
    // At least one group stays left out, or nothing would be shortened.
    auto tryShow = [&](std::size_t nextLead, std::size_t nextTrail) {
        if (nextLead + nextTrail >= count || width(shortened(nextLead, nextTrail)) > room)
            return false;
        lead = nextLead;
        trail = nextTrail;
        return true;
    };
    for (bool grew = true; grew;) {
        const bool leadGrew = tryShow(lead + 1, trail);
        const bool trailGrew = tryShow(lead, trail + 1);
        grew = leadGrew || trailGrew;
    }
    return {shortened(lead, trail), whole};
}

int RoomOf(TControl label, int dpi) {
    const TControlDesign& own = DesignOf(label);
    int next = FormDesign().ClientWidth;
    for (const TControlDesign& d : ControlDesigns()) {
        const bool sameRow = d.Top < own.Top + own.Height && own.Top < d.Top + d.Height;
        if (sameRow && d.Left > own.Left && d.Left < next)
            next = d.Left;
    }
    return ScaleToDpi(next, dpi) - ScaleToDpi(own.Left, dpi);
}

} // namespace vandrel
