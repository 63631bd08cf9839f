#include "Application.h"
#include "QtShell.h"
#include "Version.h"

#include <QIcon>

int main(int argc, char** argv) {
    // The program takes no command line: Qt sees the program name alone, so
    // that its own options (-qwindowtitle, -reverse, -platform, ...) cannot
    // change the window. Its environment variables still apply.
    char* qtArgv[] = {argc > 0 ? argv[0] : nullptr, nullptr};
    int qtArgc = qtArgv[0] ? 1 : 0;
    vandrel::TApplication application(qtArgc, qtArgv);
    QApplication::setApplicationName("Vandrel Ping");
    QApplication::setApplicationVersion(VANDREL_PING_VERSION);
    QApplication::setWindowIcon(QIcon(":/vandrel-ping.xpm"));
    return vandrel::RunVandrelPing(application);
}
