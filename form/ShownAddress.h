#pragma once

// The "IP Address" value in the room its row leaves it. An IPv6 address can
// be far wider than that room, and the label grows with its text: one that
// does not fit is shown with its middle groups left out, the whole address
// going to its tooltip. Each view measures with its own font.

#include "Design.h"

#include <functional>
#include <string>
#include <string_view>

namespace vandrel {

// How wide a view draws a label's text, in its pixels.
using TTextWidth = std::function<int(const std::string& text)>;

struct TShownAddress {
    std::string Text;    // what the label shows
    std::string ToolTip; // the whole address where Text leaves some of it out, else empty
};

// What the address label shows in room pixels. A text without a colon (an
// IPv4 address, the start's "0") or one that fits is shown as it is.
// Otherwise leading and trailing groups around ellipsis, as many as fit,
// a leading one first at each step: "2a00:1450:…:200e". The cuts lie at
// the colon after a leading group and the colon before a trailing one; a
// zone goes with the last group. Where nothing but the ellipsis fits, or
// not even that, the ellipsis alone: an empty label would read as no
// address at all.
TShownAddress ShowAddress(std::string_view address, int room, const TTextWidth& width,
                          std::string_view ellipsis);

// The room of a label on its row at dpi: from its left edge to the left
// edge of the next control to its right, or to the window's edge.
int RoomOf(TControl label, int dpi = kDesignDpi);

} // namespace vandrel
