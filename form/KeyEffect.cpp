/*
 * Maps a key stroke and its target button to one effect; the first matching test wins.
 */
#include "KeyEffect.h"

namespace vandrel {

TKeyEffect KeyEffect(const TKeyStroke& key, TControl target) {
    if (target != TControl::None)
        return TKeyEffect::Press;
    if (key.Kind == TKeyStroke::Enter && !key.Shift && !key.Ctrl && !key.Alt)
        return TKeyEffect::Swallow;
    // Shift is not tested, so Alt+Shift+S without a target is refused too.
    if (key.Kind == TKeyStroke::LetterKey && key.Alt && !key.Ctrl)
        return TKeyEffect::Refuse;
    return TKeyEffect::PassOn;
}

} // namespace vandrel
