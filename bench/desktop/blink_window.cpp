// SPDX-License-Identifier: GPL-3.0-or-later
// A second reference for the desktop figures: the minimal window plus the least a blinking
// display must do, a 10 x 10 child shown and hidden every 500 ms. Its idle CPU is the floor that
// any blinking window pays on this machine and display server.
#include <QApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.resize(632, 453);
    if (const QScreen* screen = window.screen())
        window.move(screen->availableGeometry().center() - window.rect().center());
    QWidget dot(&window);
    dot.setGeometry(300, 200, 10, 10);
    dot.setAutoFillBackground(true);
    dot.setPalette(QPalette(Qt::yellow));
    QTimer blink;
    QObject::connect(&blink, &QTimer::timeout, [&] { dot.setVisible(dot.isHidden()); });
    blink.start(500);
    window.show();
    return app.exec();
}
