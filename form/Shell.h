#pragma once

// The application's own rules, whatever toolkit shows them: its title, the
// display of exceptions that nothing else caught, and the program's end.

#include "FormView.h"

#include <exception>
#include <functional>
#include <string>
#include <string_view>

namespace vandrel {

class TShell {
public:
    // programFile: the path of the running program file.
    TShell(IApplicationHost& host, std::string_view programFile);

    IApplicationHost& Host() const { return host_; }
    // The program file's name without folder and extension, capitalised.
    const std::string& Title() const { return title_; }

    // Passes EAbort over silently and shows every other exception.
    void HandleException(const std::exception& e);
    // The error box: the message with the full-stop rule, the error icon,
    // one OK button and the title as caption.
    void ShowException(const std::exception& e);

    // Runs action; an exception that leaves it is handled as one that
    // escapes the handling of a message.
    template <typename Action>
    void Guarded(Action&& action) {
        try {
            action();
        } catch (const std::exception& e) {
            HandleException(e);
        }
    }

private:
    IApplicationHost& host_;
    std::string title_;
};

// Start-up, message loop and shutdown: an exception that escapes run is
// shown, and the program still ends with 0, which this returns.
int RunProgram(TShell& shell, const std::function<void()>& run);

} // namespace vandrel
