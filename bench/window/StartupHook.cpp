// Built together with the program's own app/main.cpp into
// bench-window-startup: the program starts exactly as it always does, and
// this hook, run from the application object's constructor, ends it once the
// window's first frame is painted, through the program's own quit request.

#include "Application.h"
#include "FirstFrame.h"

#include <QCoreApplication>

namespace {

void InstallFirstFrameProbe() {
    // Owned by the application object; the constructor of TApplication has
    // not finished here, so the cast waits until the frame is in.
    new vandrel::bench::FirstFrameProbe(
        [] {
            if (auto* application = vandrel::TApplication::Instance())
                application->Terminate();
            else
                QCoreApplication::quit();
        },
        QCoreApplication::instance());
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(InstallFirstFrameProbe)
