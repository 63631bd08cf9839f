/*
 * Keeps the ping window alive on the stack around the main loop, shows an exception that ends it,
 * and returns 0 either way.
 */
#include "Shell.h"

#include "MainForm.h"

namespace vandrel {

int RunVandrelPing(TApplication& application, ISocketApi* api) {
    try {
        TTfrmPing form(application, api);
        application.SetMainForm(&form);
        form.show();
        application.Run();
        application.SetMainForm(nullptr);
    } catch (const std::exception& e) {
        application.SetMainForm(nullptr);
        application.ShowException(e);
    }
    return 0;
}

} // namespace vandrel
