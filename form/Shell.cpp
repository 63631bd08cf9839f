/*
 * Turns exceptions into message boxes on the host; HandleException filters out EAbort and hands
 * the rest to ShowException.
 */
#include "Shell.h"

#include "SysUtils.h"

namespace vandrel {

TShell::TShell(IApplicationHost& host, std::string_view programFile)
    : host_(host), title_(TitleFromProgramFile(programFile)) {}

void TShell::HandleException(const std::exception& e) {
    if (dynamic_cast<const EAbort*>(&e))
        return;
    ShowException(e);
}

void TShell::ShowException(const std::exception& e) {
    host_.MessageBox(MessageForDisplay(e.what()), title_, TMessageIcon::Error);
}

int RunProgram(TShell& shell, const std::function<void()>& run) {
    try {
        run();
    } catch (const std::exception& e) {
        // Goes past HandleException's filter, so even an EAbort that gets this far is shown.
        shell.ShowException(e);
    }
    return 0;
}

} // namespace vandrel
