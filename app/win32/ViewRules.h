#pragma once

// The Win32 view's own rules that need no window: where the design's
// controls go at a screen density, which key stroke a key message is, and
// where Tab moves the focus. The window (MainWindow) applies them.

#include "Design.h"
#include "PingController.h"

#include <functional>

namespace vandrel::win32 {

struct TBounds {
    int Left, Top, Width, Height;
    bool operator==(const TBounds&) const = default;
};

// A control's place and size from the design, at dpi.
TBounds ScaledBounds(const TControlDesign& design, int dpi);

// The window's client size from the design, at dpi.
TBounds ScaledClient(int dpi);

// The design font's LOGFONT height at dpi: negative, a character height
// without internal leading (-11 at 96 dpi, -14 at 120).
int DesignFontHeight(int dpi);

// The height of a combo box's list items at dpi.
int DesignItemHeight(int dpi);

// A combo box window's height, its dropped list included: the selection
// field and DropDownCount items of itemHeight, with the list's frame.
int DroppedComboHeight(int fieldHeight, int itemHeight, int dropDownCount);

// The state of the modifier keys when a key message arrived.
struct TModifiers {
    bool Shift = false;
    bool Ctrl = false;
    bool Alt = false;
};

// The key stroke that a WM_KEYDOWN or WM_SYSKEYDOWN message stands for:
// Enter (the main or the keypad's), a letter A to Z, or Other. Any other
// message is Other. For WM_SYSKEYDOWN, Alt is read from the message's
// context bit (bit 29 of lParam) as well as from the modifiers.
TKeyStroke KeyStrokeOf(unsigned message, unsigned long long wParam, long long lParam,
                       TModifiers modifiers);

// Tab and Shift+Tab: the next (or previous) control in the design's tab
// order after from that can take the focus, wrapping around; from None
// starts at the first (or the last). None when no control can.
TControl NextInTabOrder(TControl from, bool backwards,
                        const std::function<bool(TControl)>& canFocus);

} // namespace vandrel::win32
