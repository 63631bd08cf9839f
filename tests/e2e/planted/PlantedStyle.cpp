// A style plugin as a user could plant one: QT_PLUGIN_PATH names its
// folder, QT_STYLE_OVERRIDE its key. It stands in for Fusion, so that a
// program that loads it still opens its window.

#include "LoadMarker.h"

#include <QStyleFactory>
#include <QStylePlugin>

class PlantedStyle : public QStylePlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QStyleFactoryInterface_iid FILE "planted-style.json")

public:
    QStyle* create(const QString& key) override {
        if (key.compare(QLatin1String("vpplanted"), Qt::CaseInsensitive) != 0)
            return nullptr;
        return QStyleFactory::create(QStringLiteral("Fusion"));
    }
};

#include "PlantedStyle.moc"
