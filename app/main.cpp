#include "Application.h"
#include "MainForm.h"
#include "Version.h"

#include <QIcon>

int main(int argc, char** argv) {
    vandrel::TApplication application(argc, argv);
    QApplication::setApplicationName("Vandrel Ping");
    QApplication::setApplicationVersion(VANDREL_PING_VERSION);
    QApplication::setWindowIcon(QIcon(":/vandrel-ping.xpm"));

    // Start-up and the message loop run inside one guard: whatever escapes
    // is shown in the error box, and the program still ends normally.
    try {
        vandrel::TTfrmPing form(application);
        application.SetMainForm(&form);
        form.show();
        application.Run();
    } catch (const std::exception& e) {
        application.ShowException(e);
    }
    return 0;
}
