// The reference for the start-up figures: a plain Qt Widgets program with a
// window of the same size and the same kinds and numbers of widgets as the
// Vandrel Ping window (20 labels, 3 combo boxes, 4 buttons, 1 check box and
// a status line), with their texts and list items, and no echo engine.

#include "FirstFrame.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    vandrel::bench::FirstFrameProbe probe([] { QCoreApplication::quit(); });

    QWidget window;
    window.setWindowTitle("Minimal window");
    window.setFixedSize(428, 201);

    const char* captions[] = {"Address",         "Continuous", "Number of Pings",   "Time Out",
                              "IP Address",      "0",          "Packet Loss Ratio", "0",
                              "Packets Sent",    "0",          "Max Delay",         "0",
                              "Packets Lost",    "0",          "Average Delay",     "0",
                              "Packets Replied", "0",          "Min Delay",         "0"};
    int i = 0;
    for (const char* caption : captions) {
        auto* label = new QLabel(caption, &window);
        label->move(8 + 108 * (i % 4), 20 + 18 * (i / 4));
        label->adjustSize();
        ++i;
    }

    auto combo = [&](int x, int y, int w, int items, bool editable) {
        auto* box = new QComboBox(&window);
        box->setGeometry(x, y, w, 21);
        box->setEditable(editable);
        for (int n = 0; n < items; ++n)
            box->addItem(QString::number(100 * (n + 1)));
    };
    combo(64, 16, 185, 9, true);
    combo(218, 63, 57, 10, false);
    combo(360, 63, 57, 7, false);

    const char* buttons[] = {"&Ping", "&Stop", "&Exit", "&About"};
    i = 0;
    for (const char* caption : buttons) {
        auto* button = new QPushButton(caption, &window);
        button->setGeometry(264 + 80 * (i % 2), 3 + 26 * (i / 2), 72, 25);
        ++i;
    }

    auto* check = new QCheckBox(&window);
    check->setGeometry(8, 63, 17, 17);

    auto* status = new QWidget(&window);
    status->setGeometry(0, 176, 428, 25);
    status->setAutoFillBackground(true);

    window.show();
    return application.exec();
}
