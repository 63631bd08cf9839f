#pragma once

// What a key stroke does in the window, once the controller has named the
// button it presses (TPingController::KeyTarget). The views carry it out.

#include "Design.h"
#include "PingController.h"

namespace vandrel {

enum class TKeyEffect {
    PassOn,  // the focused control takes it: typing, a box's own keys
    Press,   // presses the target button
    Swallow, // reaches no control
    Refuse,  // reaches no control, and the window beeps
};

// A plain Enter that no default button takes does nothing else either.
// Alt with a letter is an access key or nothing: it never types, so that
// Alt+S while Stop is disabled leaves the host alone. Alt with Ctrl stays
// with the control, as AltGr is Ctrl+Alt where a keyboard needs it to type.
TKeyEffect KeyEffect(const TKeyStroke& key, TControl target);

} // namespace vandrel
