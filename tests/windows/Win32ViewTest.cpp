// The Win32 view's own rules (app/win32/ViewRules.h): the design laid out at
// a screen density, key messages as key strokes, and the tab order.

#include "ViewRules.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace vandrel::win32 {
namespace {

// Checks layout, key and focus rules by calling plain functions with literal numbers, so no window
// is created here. Design entries go through the scaling functions with a dpi value, and the
// results are compared as whole pixels. Key tests pass a message number, key code, lParam bits and
// modifier state to KeyStrokeOf and read the stroke it returns. Tab tests step through
// NextInTabOrder, mostly by way of Walk, which feeds each answer back in as the next start. The
// tests share no changing state, so they can run in any order.
constexpr unsigned kKeyDown = 0x0100;    // WM_KEYDOWN
constexpr unsigned kKeyUp = 0x0101;      // WM_KEYUP
constexpr unsigned kChar = 0x0102;       // WM_CHAR
constexpr unsigned kSysKeyDown = 0x0104; // WM_SYSKEYDOWN
// Bit 29 of a key message's lParam, set while Alt is held.
constexpr long long kAltContext = 1LL << 29;

TEST(ScaledDesign, AtTheDesignDensityEveryControlKeepsItsPlaceAndSize) {
    for (const TControlDesign& d : ControlDesigns()) {
        // The extra parentheses stop the preprocessor from splitting the braced values into
        // separate macro arguments.
        EXPECT_EQ((TBounds{d.Left, d.Top, d.Width, d.Height}), ScaledBounds(d, 96)) << d.Name;
    }
    EXPECT_EQ((TBounds{0, 0, 428, 201}), ScaledClient(96));
    // A negative height asks GDI for a character height, not a cell height, so the sign must
    // survive scaling.
    EXPECT_EQ(-11, DesignFontHeight(96));
    EXPECT_EQ(13, DesignItemHeight(96));
}

TEST(ScaledDesign, At120And144DpiPlacesSizesAndTheFontGrowByTheSameFactor) {
    const TControlDesign& ping = DesignOf(TControl::btnPing); // 264, 3, 72 x 25
    // At 120 dpi the factor is 1.25: top 3 gives 3.75, so 4, and height 25 gives 31.25, so 31.
    EXPECT_EQ((TBounds{330, 4, 90, 31}), ScaledBounds(ping, 120));
    EXPECT_EQ((TBounds{396, 5, 108, 38}), ScaledBounds(ping, 144)); // 4.5 and 37.5 round up
    EXPECT_EQ((TBounds{0, 0, 535, 251}), ScaledClient(120));
    // 201 x 1.5 is 301.5, and the half rounds up to 302.
    EXPECT_EQ((TBounds{0, 0, 642, 302}), ScaledClient(144));
    EXPECT_EQ(-14, DesignFontHeight(120));
    EXPECT_EQ(-17, DesignFontHeight(144)); // 16.5 rounds away from zero
    EXPECT_EQ(16, DesignItemHeight(120));
    EXPECT_EQ(26, DesignItemHeight(192));
}

// Place and size are rounded separately, so a scaled edge can pass its true position. At 144 dpi
// btnPing's bottom is 5 + 38 = 43, though (3 + 25) x 1.5 is 42. Buttons close together in the
// design could collide this way.
TEST(ScaledDesign, AtAnyDensityNoTwoButtonsOverlap) {
    const TControl buttons[] = {TControl::btnPing, TControl::btStop, TControl::btExit,
                                TControl::Button1};
    for (int dpi : {96, 120, 144, 168, 192, 240}) {
        for (TControl a : buttons) {
            for (TControl b : buttons) {
                if (a == b)
                    continue;
                const TBounds p = ScaledBounds(DesignOf(a), dpi);
                const TBounds q = ScaledBounds(DesignOf(b), dpi);
                // Edges are half-open: buttons that merely touch count as apart, and a gap on one
                // axis is enough.
                const bool apart = p.Left + p.Width <= q.Left || q.Left + q.Width <= p.Left ||
                                   p.Top + p.Height <= q.Top || q.Top + q.Height <= p.Top;
                EXPECT_TRUE(apart)
                    << DesignOf(a).Name << " and " << DesignOf(b).Name << " at " << dpi;
            }
        }
    }
}

TEST(ScaledDesign, ADroppedComboShowsItsDropDownCountOfItems) {
    EXPECT_EQ(21 + 9 * 13 + 2, DroppedComboHeight(21, 13, 9));
    EXPECT_EQ(21 + 8 * 13 + 2, DroppedComboHeight(21, 13, 8));
    // A count of 0 is treated as 1: 21 + 13 + 2 = 36.
    EXPECT_EQ(21 + 13 + 2, DroppedComboHeight(21, 13, 0)); // at least one item
}

TEST(KeyMessages, EnterFromTheMainKeyAndTheKeypad) {
    const TKeyStroke plain = KeyStrokeOf(kKeyDown, 0x0D, 0, {});
    EXPECT_EQ(TKeyStroke::Enter, plain.Kind);
    EXPECT_FALSE(plain.Shift || plain.Ctrl || plain.Alt);
    // The keypad's Enter is VK_RETURN with the extended-key bit.
    EXPECT_EQ(TKeyStroke::Enter, KeyStrokeOf(kKeyDown, 0x0D, 1LL << 24, {}).Kind);
    // The braces hold Shift, Ctrl and Alt, in that order.
    const TKeyStroke shifted = KeyStrokeOf(kKeyDown, 0x0D, 0, {true, false, false});
    EXPECT_TRUE(shifted.Shift);
}

TEST(KeyMessages, LettersCarryTheirModifiers) {
    const TKeyStroke p = KeyStrokeOf(kKeyDown, 'P', 0, {});
    EXPECT_EQ(TKeyStroke::LetterKey, p.Kind);
    EXPECT_EQ('P', p.Letter);
    EXPECT_FALSE(p.Alt);
    const TKeyStroke ctrlS = KeyStrokeOf(kKeyDown, 'S', 0, {false, true, false});
    EXPECT_TRUE(ctrlS.Ctrl);
    // A and Z are the two ends of the letter range.
    EXPECT_EQ(TKeyStroke::LetterKey, KeyStrokeOf(kKeyDown, 'A', 0, {}).Kind);
    EXPECT_EQ(TKeyStroke::LetterKey, KeyStrokeOf(kKeyDown, 'Z', 0, {}).Kind);
}

TEST(KeyMessages, AltLettersComeAsSystemKeysWithTheContextBit) {
    const TKeyStroke altE = KeyStrokeOf(kSysKeyDown, 'E', kAltContext, {});
    EXPECT_EQ(TKeyStroke::LetterKey, altE.Kind);
    EXPECT_EQ('E', altE.Letter);
    EXPECT_TRUE(altE.Alt);
    // Alt read from the key state alone counts too.
    EXPECT_TRUE(KeyStrokeOf(kSysKeyDown, 'E', 0, {false, false, true}).Alt);
    // AltGr is Ctrl+Alt: the core then blocks the access key.
    const TKeyStroke altGr = KeyStrokeOf(kKeyDown, 'E', 0, {false, true, true});
    // The message is an ordinary key press with bit 29 clear, so Alt can come only from the
    // modifier state.
    EXPECT_TRUE(altGr.Ctrl && altGr.Alt);
}

TEST(KeyMessages, EverythingElseIsOther) {
    EXPECT_EQ(TKeyStroke::Other, KeyStrokeOf(kKeyDown, 0x1B, 0, {}).Kind); // Escape
    EXPECT_EQ(TKeyStroke::Other, KeyStrokeOf(kKeyDown, 0x09, 0, {}).Kind); // Tab
    EXPECT_EQ(TKeyStroke::Other, KeyStrokeOf(kKeyDown, '5', 0, {}).Kind);
    EXPECT_EQ(TKeyStroke::Other, KeyStrokeOf(kKeyDown, 0x70, 0, {}).Kind); // F1
    // Key codes are upper case: 'a' (0x61) is VK_NUMPAD1.
    EXPECT_EQ(TKeyStroke::Other, KeyStrokeOf(kKeyDown, 'a', 0, {}).Kind);
    // Only key presses: not the release, not the translated character.
    EXPECT_EQ(TKeyStroke::Other, KeyStrokeOf(kKeyUp, 'P', 0, {}).Kind);
    // A press of P can bring both a key message and a character with the same code, 0x50;
    // accepting both would handle one press twice.
    EXPECT_EQ(TKeyStroke::Other, KeyStrokeOf(kChar, 'P', 0, {}).Kind);
    EXPECT_EQ(TKeyStroke::Other, KeyStrokeOf(kKeyUp, 0x0D, 0, {}).Kind);
}

// Starts from None, as when no control has the focus, and records nine moves. The full order has
// eight stops, so the ninth move shows the wrap.
std::vector<TControl> Walk(bool backwards, const std::set<TControl>& disabled) {
    std::vector<TControl> seen;
    TControl at = TControl::None;
    for (int i = 0; i < 9; ++i) {
        at = NextInTabOrder(at, backwards, [&](TControl c) { return !disabled.contains(c); });
        seen.push_back(at);
    }
    return seen;
}

TEST(TabOrder, TabFollowsTheDesignAndWrapsAround) {
    using C = TControl;
    EXPECT_EQ((std::vector<C>{C::cbAddress, C::btnPing, C::btStop, C::btExit, C::cbNPings,
                              C::cbTOut, C::cbContin, C::Button1, C::cbAddress}),
              Walk(false, {}));
}

TEST(TabOrder, DisabledControlsAreSkippedBothWays) {
    using C = TControl;
    // Seven stops remain, so the eighth and ninth moves begin the second round.
    EXPECT_EQ((std::vector<C>{C::cbAddress, C::btnPing, C::btExit, C::cbNPings, C::cbTOut,
                              C::cbContin, C::Button1, C::cbAddress, C::btnPing}),
              Walk(false, {C::btStop}));
    // Backwards from None starts at the last stop, Button1. Six stops remain, so the last three
    // moves repeat the first three.
    EXPECT_EQ((std::vector<C>{C::Button1, C::cbContin, C::cbTOut, C::btExit, C::btnPing,
                              C::cbAddress, C::Button1, C::cbContin, C::cbTOut}),
              Walk(true, {C::btStop, C::cbNPings}));
}

TEST(TabOrder, LabelsAndTheStatusBarTakeNoFocus) {
    // A label has no place in the order, so the search begins at the first stop, as it does from
    // None.
    EXPECT_EQ(TControl::cbAddress,
              NextInTabOrder(TControl::Label9, false, [](TControl) { return true; }));
    // With every control refused, the search must still end, and None reports that nothing was
    // found.
    EXPECT_EQ(TControl::None,
              NextInTabOrder(TControl::None, false, [](TControl) { return false; }));
    // The only control that can take the focus keeps it: no move.
    EXPECT_EQ(TControl::None, NextInTabOrder(TControl::btExit, false,
                                             [](TControl c) { return c == TControl::btExit; }));
}

} // namespace
} // namespace vandrel::win32
