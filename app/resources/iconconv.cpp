// Build-time helper: turns the hand-drawn XPM icon into the PNG that desktop
// environments want and the ICO that the Windows resource script embeds.
//
//   vp_iconconv INPUT.xpm OUTPUT.png OUTPUT.ico
//
// It refuses an icon that is not 32x32 or uses more than 16 colours, so a
// careless edit of the XPM breaks the build instead of shipping a blurry or
// oversized icon.

#include <QCoreApplication>
#include <QImage>
#include <QImageWriter>
#include <QString>

#include <cstdio>

namespace {

constexpr int kIconSide = 32;
constexpr int kMaxColours = 16;

int fail(const QString& message) {
    std::fprintf(stderr, "vp_iconconv: %s\n", qPrintable(message));
    return 1;
}

bool write(const QImage& image, const QString& path, const char* format, QString& error) {
    QImageWriter writer(path, format);
    if (writer.write(image)) {
        return true;
    }
    error = QStringLiteral("cannot write %1 (%2)").arg(path, writer.errorString());
    return false;
}

} // namespace

int main(int argc, char** argv) {
    // The ICO writer is a plugin; plugins are found through the application
    // object's library paths, so one must exist even though nothing is shown.
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 4) {
        return fail(QStringLiteral("usage: vp_iconconv INPUT.xpm OUTPUT.png OUTPUT.ico"));
    }

    QImage icon(args.at(1), "XPM");
    if (icon.isNull()) {
        return fail(QStringLiteral("cannot read %1 as XPM").arg(args.at(1)));
    }
    if (icon.width() != kIconSide || icon.height() != kIconSide) {
        return fail(QStringLiteral("%1 is %2x%3, expected %4x%4")
                        .arg(args.at(1))
                        .arg(icon.width())
                        .arg(icon.height())
                        .arg(kIconSide));
    }
    // The XPM reader yields an indexed image whose colour table is the
    // file's palette, transparency included; past 256 colours it gives
    // true-colour instead.
    if (icon.format() != QImage::Format_Indexed8) {
        return fail(QStringLiteral("%1 has more than 256 colours").arg(args.at(1)));
    }
    if (icon.colorCount() > kMaxColours) {
        return fail(QStringLiteral("%1 has %2 colours, at most %3 are allowed")
                        .arg(args.at(1))
                        .arg(icon.colorCount())
                        .arg(kMaxColours));
    }

    // One true-colour image with alpha feeds both writers, so the PNG and
    // the ICO carry exactly the same pixels.
    const QImage argb = icon.convertToFormat(QImage::Format_ARGB32);
    QString error;
    if (!write(argb, args.at(2), "png", error) || !write(argb, args.at(3), "ico", error)) {
        return fail(error);
    }
    return 0;
}
