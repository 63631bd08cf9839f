#pragma once

// Start-up benchmarks: notices when a top-level window has been painted for
// the first time, prints the moment on stdout for bench-window-launch, and
// then ends the program through the given quit action.

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QObject>
#include <QWidget>

#include <cstdio>
#include <ctime>
#include <functional>
#include <utility>

namespace vandrel::bench {

inline long long MonotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

class FirstFrameProbe : public QObject {
public:
    explicit FirstFrameProbe(std::function<void()> quit, QObject* parent = nullptr)
        : QObject(parent), quit_(std::move(quit)) {
        QCoreApplication::instance()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!seen_ && event->type() == QEvent::Paint && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->isWindow()) {
            seen_ = true;
            // The window's paint comes first, its children's follow within
            // the same expose; a queued call runs once the whole frame is
            // painted and flushed.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    std::printf("first_frame_ns=%lld\n", MonotonicNs());
                    std::fflush(stdout);
                    quit_();
                },
                Qt::QueuedConnection);
        }
        return false;
    }

private:
    std::function<void()> quit_;
    bool seen_ = false;
};

} // namespace vandrel::bench
