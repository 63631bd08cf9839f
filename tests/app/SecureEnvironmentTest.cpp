// What a window started with a right its user lacks takes from the user's
// environment: the display, the session bus, the locale and the scale, and
// nothing that names code, a plugin or a file to read.

#include "SecureEnvironment.h"

#include <QtTest>

#include <string>
#include <vector>

using namespace vandrel;

// Runs single entries, and then a small list, through WindowEnvironment() and compares what comes
// back. Nothing is read from the environment of the test itself.
class SecureEnvironmentTest : public QObject {
    Q_OBJECT

private slots:
    // The entry doubles as the row's name, so a failure names the exact variable and value.
    void eachVariable_data() {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("kept");
        // Names alone do not decide. A bus address may list several alternatives separated by
        // semicolons, and a guid may stand before or after the path. An empty DISPLAY is kept,
        // while an empty bus address is among the dropped ones below.
        const char* kept[] = {
            "DISPLAY=:0",
            "WAYLAND_DISPLAY=wayland-0",
            "XAUTHORITY=/run/user/1000/xauth",
            "XDG_RUNTIME_DIR=/run/user/1000",
            "HOME=/home/user",
            "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus",
            "DBUS_SESSION_BUS_ADDRESS=unix:abstract=/tmp/dbus-x2Jk,guid=8a7c3f",
            "DBUS_SESSION_BUS_ADDRESS=unix:guid=8a7c3f,path=/run/user/1000/bus",
            "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus;unix:abstract=/tmp/b",
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1",
            "LANG=de_DE.UTF-8",
            "LANGUAGE=de:en",
            "LC_ALL=fr_FR.UTF-8",
            "LC_NUMERIC=de_DE.UTF-8",
            "LC_MESSAGES=C",
            "QT_SCALE_FACTOR=2",
            "QT_SCREEN_SCALE_FACTORS=1.5",
            "QT_ENABLE_HIGHDPI_SCALING=1",
            "DISPLAY=",
        };
        for (const char* e : kept)
            QTest::newRow(e) << QString(e) << true;
        // Several rows differ from a kept one in a single point. One unixexec part spoils a list
        // whose first part is fine, a trailing semicolon is enough to drop an address, and so are
        // path and abstract together or a guid alone. LANG and LC_ALL go when their value is a
        // path instead of a locale name.
        const char* dropped[] = {
            // Code by path or plugins by name.
            "QT_PLUGIN_PATH=/home/user/plugins",
            "QT_QPA_PLATFORM_PLUGIN_PATH=/home/user/platforms",
            "QT_QPA_PLATFORM=vpmarker",
            "QT_QPA_PLATFORMTHEME=gtk3",
            "QT_STYLE_OVERRIDE=vpmarker",
            "QT_QPA_GENERIC_PLUGINS=evdevmouse",
            "QT_IM_MODULE=ibus",
            "QT_XCB_GL_INTEGRATION=xcb_egl",
            "GTK_MODULES=gail:atk-bridge",
            "LD_PRELOAD=/home/user/x.so",
            "LD_LIBRARY_PATH=/home/user",
            "LIBGL_DRIVERS_PATH=/home/user/dri",
            "XDG_CURRENT_DESKTOP=KDE",
            "XDG_SESSION_TYPE=wayland",
            // Session bus addresses that start a program, read files or
            // leave the machine.
            "DBUS_SESSION_BUS_ADDRESS=unixexec:path=/home/user/x,argv0=x",
            "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus;unixexec:path=/home/user/x",
            "DBUS_SESSION_BUS_ADDRESS=autolaunch:",
            "DBUS_SESSION_BUS_ADDRESS=tcp:host=203.0.113.7,port=4000",
            "DBUS_SESSION_BUS_ADDRESS=nonce-tcp:host=localhost,port=4000,noncefile=/home/u/n",
            "DBUS_SESSION_BUS_ADDRESS=unix:tmpdir=/home/user",
            "DBUS_SESSION_BUS_ADDRESS=unix:runtime=yes",
            "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus,abstract=/tmp/b",
            "DBUS_SESSION_BUS_ADDRESS=unix:guid=8a7c3f",
            "DBUS_SESSION_BUS_ADDRESS=unix:path=",
            "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus;",
            "DBUS_SESSION_BUS_ADDRESS=",
            // Files by path.
            "FONTCONFIG_FILE=/home/user/fonts.conf",
            "XDG_CONFIG_HOME=/home/user/.config",
            "XDG_DATA_DIRS=/home/user/share",
            "XCURSOR_PATH=/home/user/cursors",
            "TZ=:/home/user/zone",
            "LC_ALL=/home/user/locale",
            "LANG=../../home/user/locale",
            // Nothing that starts a program here needs these.
            "PATH=/home/user/bin:/usr/bin",
            "SHELL=/bin/bash",
            // Names that only look like kept ones, and what is no variable.
            "DISPLAYX=:0",
            "LC_=x",
            "display=:0",
            "=DISPLAY",
            "DISPLAY",
        };
        for (const char* e : dropped)
            QTest::newRow(e) << QString(e) << false;
    }

    void eachVariable() {
        QFETCH(QString, entry);
        QFETCH(bool, kept);
        // A list of one entry makes the answer plain: one string back means kept, none means
        // dropped.
        const std::vector<std::string> result = WindowEnvironment({entry.toStdString()});
        QCOMPARE(result.size(), kept ? std::size_t{1} : std::size_t{0});
        // Guarded because front() on an empty vector is undefined. A kept entry must come back
        // unaltered, not rewritten or trimmed.
        if (kept)
            QCOMPARE(QString::fromStdString(result.front()), entry);
    }

    // Kept and dropped entries alternate, so a filter that sorted, or skipped the neighbour of a
    // removed entry, would show. Of five entries three remain, in the order given.
    void orderIsKeptAndOthersGo() {
        const std::vector<std::string> result = WindowEnvironment(
            {"QT_PLUGIN_PATH=/tmp", "LANG=C", "DISPLAY=:1", "QT_STYLE_OVERRIDE=x", "HOME=/h"});
        QCOMPARE(result, (std::vector<std::string>{"LANG=C", "DISPLAY=:1", "HOME=/h"}));
    }
};

// No application object is created: the function takes and returns plain strings and needs no
// event loop or display.
QTEST_APPLESS_MAIN(SecureEnvironmentTest)
#include "SecureEnvironmentTest.moc"
