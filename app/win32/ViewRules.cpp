/*
 * Computes layout sizes, key strokes and Tab targets from the arguments and the design tables,
 * keeping no state between calls. The size functions pass design measures through ScaleToDpi, so
 * the dpi given must be the one the window is laid out for. Focus movement builds a sorted list of
 * tab stops on each call and asks the caller's predicate which of them can take the focus.
 */
#include "ViewRules.h"

#include <algorithm>
#include <vector>

namespace vandrel::win32 {

namespace {

// Message numbers and key codes of the Windows API, spelled out so that
// these rules build and test on any system.
constexpr unsigned kKeyDown = 0x0100;    // WM_KEYDOWN
constexpr unsigned kSysKeyDown = 0x0104; // WM_SYSKEYDOWN
constexpr unsigned long long kReturn = 0x0D;
constexpr long long kContextAlt = 1LL << 29;

std::vector<TControl> TabSequence() {
    // These pointers outlive the loop that gathers them, so ControlDesigns must refer to lasting
    // storage.
    std::vector<const TControlDesign*> stops;
    for (const TControlDesign& d : ControlDesigns()) {
        if (d.TabOrder >= 0)
            stops.push_back(&d);
    }
    std::sort(stops.begin(), stops.end(),
              [](auto* a, auto* b) { return a->TabOrder < b->TabOrder; });
    std::vector<TControl> sequence;
    for (const TControlDesign* d : stops)
        sequence.push_back(d->Id);
    return sequence;
}

} // namespace

TBounds ScaledBounds(const TControlDesign& design, int dpi) {
    return {ScaleToDpi(design.Left, dpi), ScaleToDpi(design.Top, dpi),
            ScaleToDpi(design.Width, dpi), ScaleToDpi(design.Height, dpi)};
}

TBounds ScaledClient(int dpi) {
    const TFormDesign& form = FormDesign();
    return {0, 0, ScaleToDpi(form.ClientWidth, dpi), ScaleToDpi(form.ClientHeight, dpi)};
}

int DesignFontHeight(int dpi) {
    return -ScaleToDpi(FormDesign().FontHeight, dpi);
}

int DesignItemHeight(int dpi) {
    return ScaleToDpi(FormDesign().ItemHeight, dpi);
}

int DroppedComboHeight(int fieldHeight, int itemHeight, int dropDownCount) {
    // At least one row is counted, even for a zero or negative count; 21, 13 and 8 give 21 + 104 +
    // 2 = 127.
    return fieldHeight + itemHeight * std::max(dropDownCount, 1) + 2;
}

TKeyStroke KeyStrokeOf(unsigned message, unsigned long long wParam, long long lParam,
                       TModifiers modifiers) {
    TKeyStroke stroke;
    if (message != kKeyDown && message != kSysKeyDown)
        return stroke;
    if (wParam == kReturn)
        stroke.Kind = TKeyStroke::Enter;
    else if (wParam >= 'A' && wParam <= 'Z') {
        // Virtual-key codes of letters equal their capital ASCII codes, so Letter is a capital
        // whether or not Shift is held.
        stroke.Kind = TKeyStroke::LetterKey;
        stroke.Letter = static_cast<char>(wParam);
    } else
        return stroke;
    // Reached only for Enter and letters; other keys return earlier with the modifiers unset.
    stroke.Shift = modifiers.Shift;
    stroke.Ctrl = modifiers.Ctrl;
    stroke.Alt = modifiers.Alt || (message == kSysKeyDown && (lParam & kContextAlt) != 0);
    return stroke;
}

TControl NextInTabOrder(TControl from, bool backwards,
                        const std::function<bool(TControl)>& canFocus) {
    std::vector<TControl> sequence = TabSequence();
    // Reversing the list lets the same forward walk serve both directions.
    if (backwards)
        std::reverse(sequence.begin(), sequence.end());
    const auto n = static_cast<std::ptrdiff_t>(sequence.size());
    const auto at = std::find(sequence.begin(), sequence.end(), from);
    // From None (or a control without a tab stop) the search starts at the
    // beginning of the sequence.
    const std::ptrdiff_t start = at == sequence.end() ? -1 : at - sequence.begin();
    for (std::ptrdiff_t step = 1; step <= n; ++step) {
        // Adding n keeps the index from going negative and the remainder wraps it: with four
        // stops, start 3 and step 1 give 8 % 4 = 0, as does start -1.
        const TControl candidate = sequence[static_cast<std::size_t>((start + step + n) % n)];
        if (candidate != from && canFocus(candidate))
            return candidate;
    }
    return TControl::None;
}

} // namespace vandrel::win32
