// A platform plugin as a user could plant one: QT_QPA_PLATFORM_PLUGIN_PATH
// names its folder, QT_QPA_PLATFORM its key. Its metadata is a platform
// integration's, so Qt maps it when asked for that key; it can stand in for
// no platform, and a program that loads it ends there.

#include "LoadMarker.h"

#include <QObject>
#include <QtPlugin>

class PlantedPlatform : public QObject {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QPA.QPlatformIntegrationFactoryInterface.5.3" FILE
                          "planted-platform.json")
};

#include "PlantedPlatform.moc"
