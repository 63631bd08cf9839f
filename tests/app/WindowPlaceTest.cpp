// Where the window opens, on screens laid out for each case: the offscreen
// platform's screens from a configuration file (native pixels; 192 dpi is a
// scale factor of 2), each case in a process of its own, as the platform
// reads its screens once. That platform draws a 2-pixel frame around each
// window and tells it as soon as the window exists.

#include "AppTestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>

using namespace vandrel;
using namespace vandrel::testing;

namespace {

// Where the child reads its case.
constexpr const char* kChildVariable = "VP_WINDOW_PLACE_CHILD";

QString Rect(const QRect& r) {
    return QString("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// The child: the window shown as the program shows it; prints its frame and
// the available area of the screen that holds the frame's corner.
int ShowWindow(int argc, char** argv) {
    TApplication app(argc, argv);
    ScriptedSocketApi api;
    TTfrmPing form(app, &api);
    app.SetMainForm(&form);
    form.show();
    if (!QTest::qWaitForWindowExposed(&form))
        return 1;
    QCoreApplication::processEvents();
    const QRect frame = form.frameGeometry();
    const QScreen* screen = QGuiApplication::screenAt(frame.topLeft());
    QTextStream(stdout) << "frame " << Rect(frame) << " screen "
                        << (screen ? Rect(screen->availableGeometry()) : QString("none")) << "\n";
    return 0;
}

QJsonObject Screen(int x, int y, int width, int height, int dpi = 96) {
    return {{"name", QString("s%1").arg(x)},
            {"x", x},
            {"y", y},
            {"width", width},
            {"height", height},
            {"logicalDpi", dpi},
            {"logicalBaseDpi", 96},
            {"dpr", 1}};
}

} // namespace

Q_DECLARE_METATYPE(QJsonArray)

class WindowPlaceTest : public QObject {
    Q_OBJECT

private slots:
    void frameStaysOnItsScreen_data() {
        QTest::addColumn<QJsonArray>("screens");
        QTest::addColumn<QString>("scale"); // QT_SCALE_FACTOR
        QTest::addColumn<QString>("frame");
        QTest::addColumn<QString>("screen"); // the available area that holds it
        // The design's place, 300,250, and the frame around 428x201.
        QTest::newRow("fits at scale 1") << QJsonArray{Screen(0, 0, 1280, 900)} << "1"
                                         << "300,250 432x205"
                                         << "0,0 1280x900";
        // 1280x900 at scale 2 is 640x450: moved left and up to fit, frame
        // included (2 native pixels, so 1 here).
        QTest::newRow("QT_SCALE_FACTOR=2") << QJsonArray{Screen(0, 0, 1280, 900)} << "2"
                                           << "210,247 430x203"
                                           << "0,0 640x450";
        QTest::newRow("a screen of 192 dpi") << QJsonArray{Screen(0, 0, 1280, 900, 192)} << "1"
                                             << "210,247 430x203"
                                             << "0,0 640x450";
        QTest::newRow("smaller than the window") << QJsonArray{Screen(0, 0, 400, 180)} << "1"
                                                 << "0,0 432x205"
                                                 << "0,0 400x180";
        // The first screen would have pulled the window to its left edge.
        QTest::newRow("on the second screen")
            << QJsonArray{Screen(0, 0, 256, 768), Screen(256, 0, 1024, 768)} << "1"
            << "300,250 432x205"
            << "256,0 1024x768";
        QTest::newRow("on the second screen, at 192 dpi")
            << QJsonArray{Screen(0, 0, 256, 768), Screen(256, 0, 1280, 900, 192)} << "1"
            << "300,247 430x203"
            << "256,0 640x450";
    }

    void frameStaysOnItsScreen() {
        QFETCH(QJsonArray, screens);
        QFETCH(QString, scale);
        QFETCH(QString, frame);
        QFETCH(QString, screen);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile config(dir.filePath("screens.json"));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write(QJsonDocument(QJsonObject{{"windowFrameMargins", true}, {"screens", screens}})
                         .toJson());
        config.close();

        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(kChildVariable, "1");
        env.insert("QT_QPA_PLATFORM", "offscreen:configfile=" + config.fileName());
        env.insert("QT_SCALE_FACTOR", scale);
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForFinished(60000));
        const QString out = QString::fromUtf8(child.readAllStandardOutput()).trimmed();
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 qPrintable(out + child.readAllStandardError()));
        QCOMPARE(out, "frame " + frame + " screen " + screen);
    }
};

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsSet(kChildVariable))
        return ShowWindow(argc, argv);
    QCoreApplication app(argc, argv);
    WindowPlaceTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "WindowPlaceTest.moc"
