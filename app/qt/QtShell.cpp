/*
 * Runs the window's whole life inside RunProgram's callback, so the form is gone before that
 * returns.
 */
#include "QtShell.h"

#include "MainForm.h"

namespace vandrel {

int RunVandrelPing(TApplication& application, ISocketApi* api) {
    return RunProgram(application.Shell(), [&] {
        // Declared before the form, this is destroyed after it, even when an exception unwinds.
        struct MainFormReference {
            TApplication& Application;
            ~MainFormReference() { Application.SetMainForm(nullptr); }
        } reference{application};
        TTfrmPing form(application, api);
        application.SetMainForm(&form);
        form.show();
        application.Run();
    });
}

} // namespace vandrel
