#include "DesignFont.h"

#include <QFontDatabase>
#include <QStringList>

namespace vandrel {

namespace {

// Tahoma followed MS Sans Serif as the dialog font. Wine's free Tahoma
// (Debian's fonts-wine) keeps it out of fontconfig's folders, so it is
// registered for this process only. In bold at 11 pixels its caption widths
// come within 1 to 8 pixels under the design's; Liberation Sans falls 2 to
// 10 short, DejaVu Sans runs 3 to 9 over and cuts "Number of Pings".
bool HaveTahoma() {
    if (QFontDatabase::families().contains("Tahoma"))
        return true;
    const QString dir = QStringLiteral(VP_WINE_FONT_DIR);
    const bool regular = QFontDatabase::addApplicationFont(dir + "/tahoma.ttf") >= 0;
    const bool bold = QFontDatabase::addApplicationFont(dir + "/tahomabd.ttf") >= 0;
    return regular && bold;
}

QString ChooseFamily() {
    const QStringList installed = QFontDatabase::families();
    if (installed.contains("MS Sans Serif"))
        return "MS Sans Serif";
    if (HaveTahoma())
        return "Tahoma";
    if (installed.contains("Liberation Sans"))
        return "Liberation Sans";
    return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}

} // namespace

QString DesignFontFamily() {
    // The font files are registered once; the choice holds for the process.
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
