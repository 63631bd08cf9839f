#include "Application.h"
#include "IdSocketApi.h"
#include "QtShell.h"
#include "SecureEnvironment.h"
#include "Version.h"

#include <QCoreApplication>
#include <QIcon>
#include <QLibraryInfo>

int main(int argc, char** argv) {
    // Before anything reads the environment.
    vandrel::KeepOnlyWindowEnvironment();
    // Before Qt loads a single plugin.
    vandrel::SeparateRawSocketPrivilege();
    // Plugins from the system's folder alone, not also from the program's
    // own, which is wherever the program was copied or linked to. Set before
    // the application exists, for the plugins it loads as it starts; and
    // again once it exists, as it adds the program's folder when it starts.
    const bool rights = vandrel::StartedWithRights();
    const QStringList systemPlugins = {QLibraryInfo::path(QLibraryInfo::PluginsPath)};
    if (rights)
        QCoreApplication::setLibraryPaths(systemPlugins);
    // The program takes no command line: Qt sees the program name alone, so
    // that its own options (-qwindowtitle, -reverse, -platform, ...) cannot
    // change the window. Its environment variables still apply.
    char* qtArgv[] = {argc > 0 ? argv[0] : nullptr, nullptr};
    int qtArgc = qtArgv[0] ? 1 : 0;
    vandrel::TApplication application(qtArgc, qtArgv);
    if (rights)
        QCoreApplication::setLibraryPaths(systemPlugins);
    QApplication::setApplicationName("Vandrel Ping");
    QApplication::setApplicationVersion(VANDREL_PING_VERSION);
    QApplication::setWindowIcon(QIcon(":/vandrel-ping.xpm"));
    return vandrel::RunVandrelPing(application);
}
