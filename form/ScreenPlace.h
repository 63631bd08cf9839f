#pragma once

// Where the window opens: at the design's position, unless its frame would
// then reach past the screen's edge. Each view measures its frame and its
// screens in its own pixels (device-independent ones in Qt) and moves the
// window where this says.

#include <span>

namespace vandrel {

struct TScreenPoint {
    int X = 0, Y = 0;
    bool operator==(const TScreenPoint&) const = default;
};

struct TScreenRect {
    int Left = 0, Top = 0, Width = 0, Height = 0;
};

struct TScreenArea {
    TScreenRect Whole;
    TScreenRect Available; // without the task bars and docks
};

// The top-left corner for a frame of width by height whose corner should be
// at wanted: wanted itself where the whole frame fits in the available area
// of the screen that holds wanted (or, where none does, of the one nearest
// to it); otherwise moved as little as possible to fit there. A frame
// larger than that area keeps its top-left corner in it, so that its caption
// stays in reach. Without screens, wanted.
TScreenPoint KeepOnScreen(TScreenPoint wanted, int width, int height,
                          std::span<const TScreenArea> screens);

} // namespace vandrel
