#pragma once

// What the toolkit-free form asks of a toolkit: the window's controls
// (IFormView) and the application object (IApplicationHost).

#include "Design.h"

#include <string>

namespace vandrel {

// The controls of one window, addressed by their design names.
class IFormView {
public:
    virtual ~IFormView() = default;

    // A label's caption or the status bar's text.
    virtual void SetText(TControl control, const std::string& text) = 0;
    // A combo box's text; for a pick-only box that of its chosen item.
    virtual std::string Text(TControl control) const = 0;
    virtual bool Checked(TControl control) const = 0;
    virtual void SetEnabled(TControl control, bool enabled) = 0;
    // The frame that marks a button that Enter would press.
    virtual void SetDefaultFrame(TControl button, bool shown) = 0;
    // The position of text in a combo box's list, letter case ignored, or -1.
    virtual int IndexOfItem(TControl box, const std::string& text) const = 0;
    virtual void AddItem(TControl box, const std::string& text) = 0;
    // Gives the keyboard focus to the window itself.
    virtual void FocusWindow() = 0;
    // Gives the keyboard focus to an enabled control.
    virtual void FocusControl(TControl control) = 0;
    // A run has started or an exchange of it has returned, its texts are
    // set, and the window is about to handle its messages: a view that holds texts
    // for a frame shows them now if a frame is due, so that they never wait
    // through the next exchange. A view whose frame clock already sees to
    // that does nothing.
    virtual void ExchangeEnded() {}
};

enum class TMessageIcon { None, Error };

// The application object of the toolkit.
class IApplicationHost {
public:
    virtual ~IApplicationHost() = default;

    // Handles every message already queued, then returns without waiting.
    virtual void ProcessMessages() = 0;
    // Posts a quit request: the main loop ends once it has been taken from
    // the queue and control is back in that loop.
    virtual void Terminate() = 0;
    // A modal box owned by the main window, with one OK button; every
    // other window of the program is disabled while it is open.
    virtual void MessageBox(const std::string& text, const std::string& caption,
                            TMessageIcon icon) = 0;
    // Always-on-top windows step back while a box is open.
    virtual void NormalizeTopMosts() = 0;
    virtual void RestoreTopMosts() = 0;
    // The decimal separator of the user's locale, UTF-8 or the system's
    // 8-bit code page, as the view shows text.
    virtual std::string DecimalSeparator() const = 0;
};

} // namespace vandrel
