#include "Application.h"

#include <QLocale>

namespace vandrel {

// The title comes from the program file itself, not from whatever name it
// was started under.
TApplication::TApplication(int& argc, char** argv)
    : QApplication(argc, argv), shell_(*this, applicationFilePath().toStdString()) {}

TApplication* TApplication::Instance() {
    return qobject_cast<TApplication*>(QCoreApplication::instance());
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        HandleException(e);
    }
    return false;
}

void TApplication::MessageBox(const std::string& text, const std::string& caption,
                              TMessageIcon icon) {
    QMessageBox box(icon == TMessageIcon::Error ? QMessageBox::Critical : QMessageBox::NoIcon,
                    QString::fromStdString(caption), QString::fromStdString(text), QMessageBox::Ok,
                    mainForm_);
    // Messages carry outside text (host names, system errors): never markup.
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

void TApplication::NormalizeTopMosts() {
    if (topMostLevel_++ > 0)
        return;
    for (QWidget* w : topLevelWidgets()) {
        if (w->isVisible() && (w->windowFlags() & Qt::WindowStaysOnTopHint)) {
            w->setWindowFlag(Qt::WindowStaysOnTopHint, false);
            w->show(); // changing the flags hides the window
            topMosts_.emplace_back(w);
        }
    }
}

void TApplication::RestoreTopMosts() {
    if (topMostLevel_ == 0 || --topMostLevel_ > 0)
        return;
    for (const auto& w : topMosts_) {
        if (w) {
            w->setWindowFlag(Qt::WindowStaysOnTopHint, true);
            w->show();
        }
    }
    topMosts_.clear();
}

void TApplication::ProcessMessages() {
    processEvents(QEventLoop::AllEvents);
}

// The locale's separator may lie outside Latin-1 (Arabic, Persian).
std::string TApplication::DecimalSeparator() const {
    const QString point = QLocale().decimalPoint();
    return point.isEmpty() ? std::string(".") : point.toStdString();
}

void TApplication::Terminate() {
    QMetaObject::invokeMethod(
        this,
        [this] {
            terminated_ = true;
            // Only the main loop ends; a handler that is running (a ping
            // run's own loop, say) goes on to its end first.
            if (mainLoop_)
                mainLoop_->exit(0);
            emit Terminating();
        },
        Qt::QueuedConnection);
}

void TApplication::Run() {
    QEventLoop loop;
    mainLoop_ = &loop;
    if (!terminated_)
        loop.exec();
    mainLoop_ = nullptr;
}

} // namespace vandrel
