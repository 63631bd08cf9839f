// Every caption and value label fits the room that the layout gives it:
// measured in the label's own font, at the screen's pixel ratio, against the
// next control to its right. Run once at scale factor 1 and once at 2.

#include "AppTestSupport.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QtTest>

#include <cmath>

using namespace vandrel;
using namespace vandrel::testing;

namespace {

// How far to the right of its origin the text reaches when drawn: its
// advance, or its ink where a glyph overhangs, at the given pixel ratio
// (hinting at another ratio can widen glyphs), in window pixels.
qreal TextReach(const QFont& font, const QString& text, qreal ratio) {
    const qreal advance = QFontMetricsF(font).horizontalAdvance(text);
    const int margin = 8;
    QImage image(static_cast<int>(std::ceil((advance + 4 * margin) * ratio)),
                 static_cast<int>(std::ceil(4 * margin * ratio)), QImage::Format_RGB32);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(QPointF(margin, 2 * margin), text);
    }
    int lastInk = -1;
    for (int x = 0; x < image.width(); ++x) {
        for (int y = 0; y < image.height(); ++y) {
            if (qGray(image.pixel(x, y)) < 192)
                lastInk = x;
        }
    }
    const qreal ink = (lastInk + 1) / ratio - margin;
    return std::max(advance, ink);
}

} // namespace

class LabelRoomTest : public QObject {
    Q_OBJECT

private:
    TApplication& app() { return *TApplication::Instance(); }
    std::unique_ptr<ScriptedSocketApi> api;
    std::unique_ptr<TTfrmPing> form;

private slots:
    void initTestCase() {
        api = std::make_unique<ScriptedSocketApi>();
        form = std::make_unique<TTfrmPing>(app(), api.get());
        app().SetMainForm(form.get());
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        qInfo("scale %.2f, label font %s", form->devicePixelRatioF(),
              qPrintable(form->Label1->font().toString()));
    }

    void cleanupTestCase() {
        form.reset();
        api.reset();
    }

    void textFitsItsRoom_data() {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("nextLeft"); // left edge of the next control to the right

        // Captions, as the window shows them, each against its neighbour.
        const struct {
            const char* label;
            int nextLeft;
        } captions[] = {
            {"Label9", 64},   // cbAddress
            {"Label12", 120}, // Label11
            {"Label11", 218}, // cbNPings
            {"Label10", 360}, // cbTOut
            {"Label8", 120},  // lbAddress
            {"Label4", 360},  // lbPLoss
            {"Label1", 120},  // lbPSent
            {"Label5", 360},  // lbXDelay
            {"Label2", 120},  // lbPLost
            {"Label7", 360},  // lbADelay
            {"Label3", 120},  // lbPReply
            {"Label6", 360},  // lbNDelay
        };
        for (const auto& c : captions)
            QTest::addRow("%s caption", c.label) << c.label << QString() << c.nextLeft;

        // Value labels: the "0" of the start and the widest text a run can
        // put there. Counts go up to the 32-bit ceiling; a delay up to five
        // digits covers the longest time-out with a slow name lookup on top.
        const struct {
            const char* label;
            const char* widest;
            int nextLeft;
        } values[] = {
            {"lbAddress", "255.255.255.255", 224}, // Label4
            {"lbPSent", "2147483647", 224},        // Label5
            {"lbPLost", "2147483647", 224},        // Label7
            {"lbPReply", "2147483647", 224},       // Label6
            {"lbPLoss", "88.88%", 428},            // the window's edge
            {"lbXDelay", "88888ms", 428},
            {"lbADelay", "88888ms", 428},
            {"lbNDelay", "32766ms", 428},
        };
        for (const auto& v : values) {
            QTest::addRow("%s 0", v.label) << v.label << QString("0") << v.nextLeft;
            QTest::addRow("%s %s", v.label, v.widest) << v.label << QString(v.widest) << v.nextLeft;
        }
        QTest::addRow("lbPLoss 100%%") << "lbPLoss" << QString("100%") << 428;
        QTest::addRow("lbXDelay <1ms") << "lbXDelay" << QString("<1ms") << 428;
    }

    void textFitsItsRoom() {
        QFETCH(QString, label);
        QFETCH(QString, text);
        QFETCH(int, nextLeft);
        auto* l = form->findChild<QLabel*>(label);
        QVERIFY(l);
        if (text.isEmpty())
            text = l->text();
        const qreal reach = TextReach(l->font(), text, form->devicePixelRatioF());
        qInfo("\"%s\" reaches to %.1f of %d", qPrintable(text), l->x() + reach, nextLeft);
        QVERIFY2(l->x() + reach <= nextLeft,
                 qPrintable(QString("\"%1\" reaches to %2, the next control starts at %3 (font %4)")
                                .arg(text)
                                .arg(l->x() + reach)
                                .arg(nextLeft)
                                .arg(l->font().toString())));
    }

    // The label as sized by the window holds its whole caption and stays
    // clear of its neighbour.
    void shownCaptionsAreWhole() {
        for (QLabel* l : form->findChildren<QLabel*>()) {
            const qreal reach = TextReach(l->font(), l->text(), form->devicePixelRatioF());
            QVERIFY2(l->width() >= std::ceil(reach - 0.01),
                     qPrintable(l->objectName() + " is cut: " + QString::number(l->width()) +
                                " < " + QString::number(reach)));
        }
    }
};

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TApplication app(argc, argv);
    LabelRoomTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "LabelRoomTest.moc"
