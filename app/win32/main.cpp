// Vandrel Ping on Windows: the window of the system's own controls.

#include "Application.h"
#include "MainWindow.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    // The program takes no command line.
    vandrel::win32::TWin32Application application;
    return vandrel::RunProgram(application.Shell(), [&] {
        INITCOMMONCONTROLSEX controls{sizeof controls, ICC_BAR_CLASSES | ICC_STANDARD_CLASSES};
        InitCommonControlsEx(&controls);
        vandrel::win32::TMainWindow window(application);
        window.Show();
        application.Run();
    });
}
