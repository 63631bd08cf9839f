#include "DesignFont.h"

#include <QFontDatabase>
#include <QStringList>

namespace vandrel {

namespace {

// Measured in bold at 11 pixels against MS Sans Serif's caption widths:
// Liberation Sans (Debian's fonts-liberation2) comes out 2 to 10 pixels
// narrower and draws a true bold. DejaVu Sans, the usual default, runs 3 to
// 9 pixels wider and cuts "Number of Pings"; Wine's free Tahoma comes closer
// in width but its bold is barely heavier than its regular at this size.
QString ChooseFamily() {
    const QStringList installed = QFontDatabase::families();
    for (const char* family : {"MS Sans Serif", "Liberation Sans"}) {
        if (installed.contains(family))
            return family;
    }
    return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}

} // namespace

QString DesignFontFamily() {
    // Asking fontconfig for every family takes a while; once is enough.
    static const QString family = ChooseFamily();
    return family;
}

QFont DesignFont(bool bold) {
    QFont font(DesignFontFamily());
    font.setPixelSize(11);
    font.setBold(bold);
    return font;
}

} // namespace vandrel
