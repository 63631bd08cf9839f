/*
 * Settles the raw socket privilege before Qt starts, builds and names the application object, then
 * hands over to RunVandrelPing, whose result becomes the exit code.
 */
#include "Application.h"
#include "IdSocketApi.h"
#include "Shell.h"
#include "Version.h"

#include <QIcon>

int main(int argc, char** argv) {
    // Before Qt loads a single plugin.
    vandrel::SeparateRawSocketPrivilege();
    vandrel::TApplication application(argc, argv);
    QApplication::setApplicationName("Vandrel Ping");
    QApplication::setApplicationVersion(VANDREL_PING_VERSION);
    QApplication::setWindowIcon(QIcon(":/vandrel-ping.xpm"));
    return vandrel::RunVandrelPing(application);
}
