#include "Application.h"

#include "SysUtils.h"

namespace vandrel {

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
    // The program file itself, not whatever name it was started under.
    Title = TitleFromProgramFile(applicationFilePath().toStdString());
}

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

void TApplication::HandleException(const std::exception& e) {
    if (dynamic_cast<const EAbort*>(&e))
        return;
    ShowException(e);
}

void TApplication::ShowException(const std::exception& e) {
    MessageBox(MessageForDisplay(e.what()), Title, QMessageBox::Critical);
}

int TApplication::MessageBox(const std::string& text, const std::string& caption,
                             QMessageBox::Icon icon) {
    QMessageBox box(icon, QString::fromStdString(caption), QString::fromStdString(text),
                    QMessageBox::Ok, mainForm_);
    // Messages carry outside text (host names, system errors): never markup.
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    return box.exec();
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
