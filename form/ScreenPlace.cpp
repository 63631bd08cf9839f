/*
 * Picks one screen by squared distance from the wanted corner, then clamps each axis separately to
 * that screen's available area.
 */
#include "ScreenPlace.h"

#include <algorithm>
#include <cstdint>

namespace vandrel {

namespace {

// How far p lies from the rectangle, squared; 0 inside it.
std::int64_t DistanceSquared(TScreenPoint p, const TScreenRect& r) {
    const auto outside = [](int v, int low, int extent) -> std::int64_t {
        if (v < low)
            return static_cast<std::int64_t>(low) - v;
        // The far edge is exclusive: with low 0 and extent 1920, 1919 gives 0 and 1920 gives 1.
        if (extent > 0 && v >= low + extent)
            return static_cast<std::int64_t>(v) - (low + extent - 1);
        return 0;
    };
    const std::int64_t dx = outside(p.X, r.Left, r.Width);
    const std::int64_t dy = outside(p.Y, r.Top, r.Height);
    return dx * dx + dy * dy;
}

// low where the extent does not fit between low and low + room.
int Fit(int wanted, int extent, int low, int room) {
    // The outer max wins over the min, so too large a frame starts at low: wanted 100, extent 900,
    // low 0, room 800 gives -100, then 0.
    return std::max(low, std::min(wanted, low + room - extent));
}

} // namespace

TScreenPoint KeepOnScreen(TScreenPoint wanted, int width, int height,
                          std::span<const TScreenArea> screens) {
    const TScreenArea* holder = nullptr;
    for (const TScreenArea& screen : screens) {
        // Strictly nearer, so the earlier screen wins a tie.
        if (!holder ||
            DistanceSquared(wanted, screen.Whole) < DistanceSquared(wanted, holder->Whole))
            holder = &screen;
    }
    if (!holder)
        return wanted;
    const TScreenRect& area = holder->Available;
    return {Fit(wanted.X, width, area.Left, area.Width),
            Fit(wanted.Y, height, area.Top, area.Height)};
}

} // namespace vandrel
