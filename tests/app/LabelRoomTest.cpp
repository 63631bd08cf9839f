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
#include <cstdint>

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

    // The address of the last outcome in the room up to "Packet Loss
    // Ratio": an IPv6 address too wide for it shows leading and trailing
    // groups around an ellipsis, and whole in its tooltip and its name.
    // The rows share the window, so each follows the one before.
    void addressFitsItsRoom_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("shortened");
        QTest::addRow("long IPv6") << "2001:db8:1234:5678:9abc:def0:1234:5678" << true;
        QTest::addRow("short IPv6 after a long one") << "::1" << false;
        QTest::addRow("IPv6 with ::") << "2a00:1450:4001:80b::200e" << true;
        QTest::addRow("IPv4 after IPv6") << "192.168.100.200" << false;
        QTest::addRow("widest IPv6") << "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff" << true;
        QTest::addRow("time-out") << "0.0.0.0" << false;
    }

    void addressFitsItsRoom() {
        QFETCH(QString, address);
        QFETCH(bool, shortened);
        TReplyStatus reply;
        reply.ReceivedBytes = 92;
        reply.SourceAddress = address.toStdString();
        reply.RoundTripMs = 1;
        reply.Ttl = 64;
        form->Controller().ICMPReply(nullptr, reply);

        QLabel* l = form->lbAddress;
        const int nextLeft = form->Label4->x();
        const qreal ratio = form->devicePixelRatioF();
        const QString shown = l->text();
        const qreal reach = TextReach(l->font(), shown, ratio);
        qInfo("\"%s\" shown as \"%s\", reaching to %.1f of %d", qPrintable(address),
              qPrintable(shown), l->x() + reach, nextLeft);
        QCOMPARE(l->accessibleName(), "IP Address " + address);
        QVERIFY2(l->x() + reach <= nextLeft, qPrintable(shown));
        QVERIFY2(l->x() + l->width() <= nextLeft, qPrintable(QString::number(l->width())));
        QVERIFY2(l->width() >= std::ceil(reach - 0.01), qPrintable(QString::number(l->width())));
        if (!shortened) {
            QCOMPARE(shown, address);
            QCOMPARE(l->toolTip(), QString());
            return;
        }
        QVERIFY2(l->x() + TextReach(l->font(), address, ratio) > nextLeft, "fits whole");
        QCOMPARE(l->toolTip(), address);
        // Whole groups from either end, at least one of each in this room.
        const qsizetype at = shown.indexOf(QChar(0x2026));
        QVERIFY2(at > 0, qPrintable(shown));
        const QString lead = shown.left(at);
        const QString trail = shown.mid(at + 1);
        QVERIFY2(lead.endsWith(':') && address.startsWith(lead), qPrintable(lead));
        QVERIFY2(trail.startsWith(':') && trail.size() > 1 && address.endsWith(trail),
                 qPrintable(trail));
    }

    // Addresses of eight groups of one to four digits, so that the room's
    // edge falls at all distances from a group's end: each shows whole or
    // shortened to fit, and one more group on either side would not fit.
    void shortenedAddressesFillTheirRoom() {
        const QString digits = "0123456789abcdef";
        const int nextLeft = form->Label4->x();
        const qreal ratio = form->devicePixelRatioF();
        QLabel* l = form->lbAddress;
        auto reaches = [&](const QString& text) {
            return l->x() + TextReach(l->font(), text, ratio);
        };
        // A fixed sequence (a linear congruential generator): the same
        // addresses every run.
        std::uint32_t seed = 21;
        auto next = [&seed](std::uint32_t below) {
            seed = seed * 1103515245u + 12345u;
            return static_cast<int>((seed >> 16) % below);
        };
        int shortened = 0;
        for (int i = 0; i < 64; ++i) {
            QStringList groups;
            for (int j = 0; j < 8; ++j) {
                QString group;
                for (int k = next(4); k >= 0; --k)
                    group += digits[next(16)];
                groups << group;
            }
            const QString address = groups.join(':');
            TReplyStatus reply;
            reply.SourceAddress = address.toStdString();
            form->Controller().ICMPReply(nullptr, reply);
            const QString shown = l->text();
            if (shown == address) {
                QVERIFY2(reaches(address) <= nextLeft, qPrintable(address));
                continue;
            }
            ++shortened;
            QVERIFY2(reaches(shown) <= nextLeft, qPrintable(address + " as " + shown));
            const qsizetype at = shown.indexOf(QChar(0x2026));
            QVERIFY2(at >= 0, qPrintable(shown));
            const auto lead = static_cast<int>(shown.left(at).count(':'));
            const auto trail = static_cast<int>(shown.mid(at + 1).count(':'));
            auto candidate = [&](int leading, int trailing) {
                QString text;
                for (int g = 0; g < leading; ++g)
                    text += groups[g] + ':';
                text += QChar(0x2026);
                for (int g = 8 - trailing; g < 8; ++g)
                    text += ':' + groups[g];
                return text;
            };
            QCOMPARE(shown, candidate(lead, trail));
            for (const auto& [leading, trailing] :
                 {std::pair{lead + 1, trail}, {lead, trail + 1}}) {
                if (leading + trailing < 8)
                    QVERIFY2(reaches(candidate(leading, trailing)) > nextLeft,
                             qPrintable(address + " as " + shown + ", yet " +
                                        candidate(leading, trailing) + " fits"));
            }
        }
        qInfo("%d of 64 shortened", shortened);
        QVERIFY(shortened > 32);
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
