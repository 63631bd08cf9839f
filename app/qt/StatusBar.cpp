#include "StatusBar.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

namespace vandrel {

namespace {

// Read out as a status bar; its name is the line it shows.
class TStatusBarAccessible : public QAccessibleWidget {
public:
    explicit TStatusBarAccessible(TStatusBar* bar)
        : QAccessibleWidget(bar, QAccessible::StatusBar) {}
};

QAccessibleInterface* StatusBarAccessible(const QString& className, QObject* object) {
    if (className == QLatin1String(TStatusBar::staticMetaObject.className()) &&
        object->isWidgetType())
        return new TStatusBarAccessible(static_cast<TStatusBar*>(object));
    return nullptr;
}

} // namespace

TStatusBar::TStatusBar(QWidget* parent) : QWidget(parent) {
    // The system's status-bar font, whatever font the window sets for its
    // own controls: every property counts as set, so none is inherited.
    QFont systemFont = QApplication::font();
    systemFont.setResolveMask(QFont::AllPropertiesResolved);
    setFont(systemFont);
    setFocusPolicy(Qt::NoFocus);
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(StatusBarAccessible);
        return true;
    }();
    (void)factoryInstalled;
}

void TStatusBar::SetSimpleText(const std::string& text) {
    KeepSimpleText(text);
    const QString name = QString::fromStdString(text_);
    if (accessibleName() != name)
        setAccessibleName(name);
}

void TStatusBar::KeepSimpleText(const std::string& text) {
    if (text == text_)
        return;
    text_ = text;
    update();
}

void TStatusBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QStyleOptionFrame frame;
    frame.initFrom(this);
    frame.lineWidth = 1;
    frame.frameShape = QFrame::Panel;
    frame.state |= QStyle::State_Sunken;
    const QRect inner = rect().adjusted(2, 2, -2, -2);
    style()->drawPrimitive(QStyle::PE_Frame, &frame, &painter, this);

    const QStringList parts = QString::fromStdString(text_).split('\t');
    const QRect area = inner.adjusted(2, 0, -2, 0);
    painter.setPen(palette().color(QPalette::WindowText));
    const Qt::Alignment alignments[] = {Qt::AlignLeft, Qt::AlignHCenter, Qt::AlignRight};
    for (int i = 0; i < parts.size() && i < 3; ++i) {
        // A third tab and beyond belong to the right-hand part.
        const QString part = i == 2 ? parts.mid(2).join(' ') : parts[i];
        painter.drawText(area, alignments[i] | Qt::AlignVCenter, part);
    }
}

} // namespace vandrel
