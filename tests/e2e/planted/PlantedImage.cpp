// An image format plugin as a user could plant one in the program's own
// folder (imageformats/), where Qt looks by default, or in a folder that a
// qt.conf beside the program names. It claims the XPM suffix, the window
// icon's, so Qt maps it to read the icon; it reads nothing.

#include "LoadMarker.h"

#include <QImageIOPlugin>

class PlantedImage : public QImageIOPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QImageIOHandlerFactoryInterface_iid FILE "planted-image.json")

public:
    Capabilities capabilities(QIODevice*, const QByteArray&) const override { return {}; }
    QImageIOHandler* create(QIODevice*, const QByteArray&) const override { return nullptr; }
};

#include "PlantedImage.moc"
